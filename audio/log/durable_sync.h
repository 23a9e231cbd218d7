// Forcing log files and directories to stable storage, in one place.
//
// A segment is listed only once it would survive power loss, not just a
// crash of this process. On macOS fsync hands the data to the drive, which
// may keep it in its volatile cache; fcntl(F_FULLFSYNC) also makes the drive
// flush that cache. Some volumes (network and FUSE file systems, some
// external drives) refuse F_FULLFSYNC with ENOTSUP or EINVAL: there fsync is
// the best that can be done, and is done instead. On Linux fsync already asks
// the device to flush its cache and is the full sync.
//
// Calls interrupted by a signal are repeated. Any other failure stands:
// after a failed sync the system may already have dropped the unwritten
// pages, so a second sync on the same descriptor could report success over
// lost data. Callers write the data again into a new file instead.
//
// No shared state: safe on any thread.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace vorn::audio {

// The platform's sync calls, replaceable so the fallback can be tested where
// the platform lacks them. Each returns 0 or -1 with errno set.
struct SyncCalls {
  int (*full)(int fd) = nullptr;  // flushes the drive cache too; null where fsync does
  int (*plain)(int fd) = nullptr; // fsync
};

// This platform's calls.
SyncCalls platform_sync_calls();

// 0 once `fd`'s data is on stable storage, else the errno of the failure.
// A `full` call refused with ENOTSUP or EINVAL means the volume cannot do
// it; one `plain` sync then decides.
int full_sync_errno(int fd, const SyncCalls& calls);

// Forces the file's data to stable storage; "<path>: <description>" on
// failure.
vorn::Status sync_file(int fd, const std::filesystem::path& path);

// Makes the entries of `dir` durable (a new segment file, a new
// subdirectory). A file system that cannot sync a directory at all (EINVAL,
// ENOTSUP) is taken as done: there is nothing more to ask of it.
vorn::Status sync_dir(const std::filesystem::path& dir);

}  // namespace vorn::audio
