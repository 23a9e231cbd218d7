#include "audio/log/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/errno_text.h"
#include "common/path_text.h"
#include "common/text.h"

namespace vorn::audio {

namespace {

// A segment is listed in the manifest only once it would survive power loss,
// not just a crash of this process. On macOS fsync hands the data to the
// drive, which may still hold it in its volatile cache; F_FULLFSYNC also
// makes the drive flush that cache. Where F_FULLFSYNC does not exist (Linux),
// fsync already asks the device to flush its cache and is the full sync.
int full_sync_call(int fd) {
#ifdef F_FULLFSYNC
  return ::fcntl(fd, F_FULLFSYNC);
#else
  return ::fsync(fd);
#endif
}

}  // namespace

vorn::Err io_error(const std::filesystem::path& path, int errnum) {
  return vorn::err(vorn::fill("{}: {}", path_text(path), describe_errno(errnum)));
}

vorn::Result<UniqueFd> open_for_write(const std::filesystem::path& path, int extra_flags) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | extra_flags, 0666);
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

vorn::Status sync_fully(int fd, const std::filesystem::path& path) {
  // Only an interrupted call is repeated. After a real failure the system
  // may already have dropped the unwritten pages and a second call can
  // report success over lost data, so the failure stands and the caller
  // writes the whole segment again.
  int rc;
  do {
    rc = full_sync_call(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return io_error(path, errno);
  return vorn::Status::Ok();
}

}  // namespace vorn::audio
