#include "audio/log/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/errno_text.h"
#include "common/path_text.h"
#include "common/text.h"

namespace vorn::audio {

vorn::Err io_error(const std::filesystem::path& path, int errnum) {
  return vorn::err(vorn::fill("{}: {}", path_text(path), describe_errno(errnum)));
}

vorn::Result<UniqueFd> open_for_write(const std::filesystem::path& path, int flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_CLOEXEC | flags, 0600);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return io_error(path, errno);
  }
}

vorn::Result<UniqueFd> open_for_read(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return vorn::err(describe_errno(errno));
  }
}

vorn::Result<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 64 * 1024> block;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n > 0) {
      bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return vorn::err(describe_errno(errno));
    }
  }
}

vorn::Status write_all(int fd, std::span<const std::uint8_t> bytes,
                       const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return vorn::err("failed to write whole buffer");
    } else if (errno != EINTR) {
      return io_error(path, errno);
    }
  }
  return vorn::Status::Ok();
}

}  // namespace vorn::audio
