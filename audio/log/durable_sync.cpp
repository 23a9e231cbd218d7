/*
 * Forces files and directories to stable storage. full_sync_errno tries the drive-cache flush
 * where the platform has one and falls back to fsync when the volume refuses it. Both sync_file
 * and sync_dir go through it.
 */
#include "audio/log/durable_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "audio/log/file_io.h"
#include "common/unique_fd.h"

namespace vorn::audio {

namespace {

// Returns 0, or the errno read straight after the failing call, before anything else can change
// it.
int retry_eintr(int (*call)(int), int fd) {
  int rc;
  do {
    rc = call(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

int plain_fsync(int fd) { return ::fsync(fd); }

#ifdef F_FULLFSYNC
int drive_flush(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
#endif

}  // namespace

SyncCalls platform_sync_calls() {
#ifdef F_FULLFSYNC
  return SyncCalls{drive_flush, plain_fsync};
#else
  return SyncCalls{nullptr, plain_fsync};
#endif
}

int full_sync_errno(int fd, const SyncCalls& calls) {
  if (calls.full == nullptr) return retry_eintr(calls.plain, fd);
  const int failed = retry_eintr(calls.full, fd);
  // Only these two codes mean the volume refuses the full flush; any other failure stands.
  if (failed == ENOTSUP || failed == EINVAL) return retry_eintr(calls.plain, fd);
  return failed;
}

vorn::Status sync_file(int fd, const std::filesystem::path& path) {
  if (const int failed = full_sync_errno(fd, platform_sync_calls()); failed != 0)
    return io_error(path, failed);
  return vorn::Status::Ok();
}

vorn::Status sync_dir(const std::filesystem::path& dir) {
  vorn::UniqueFd fd;
  do {
    fd = vorn::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return io_error(dir, errno);
  const int failed = full_sync_errno(fd.get(), platform_sync_calls());
  // Unlike sync_file, a directory whose plain fsync also fails with EINVAL or ENOTSUP counts as
  // synced.
  if (failed != 0 && failed != EINVAL && failed != ENOTSUP) return io_error(dir, failed);
  return vorn::Status::Ok();
}

}  // namespace vorn::audio
