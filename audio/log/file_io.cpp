/*
 * Wraps open and write so that EINTR is retried and every other failure becomes a "<path>:
 * <description>" error.
 */
#include "audio/log/file_io.h"

#include <fcntl.h>
#include <unistd.h>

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
    // Mode 0600 is used only when O_CREAT in `flags` creates the file.
    const int fd = ::open(path.c_str(), O_CLOEXEC | flags, 0600);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return io_error(path, errno);
  }
}

vorn::Status write_all(int fd, std::span<const std::uint8_t> bytes,
                       const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A short write moves the span forward and loops: 10000 bytes written as 8192 and then 1808
    // take two calls.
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
