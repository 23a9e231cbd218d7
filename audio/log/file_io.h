// POSIX file primitives of the log and the file source: opening into an
// owned descriptor, writes that deliver every byte, and the
// error text of a failed call. Calls interrupted by a signal are repeated.
//
// Error texts have the form "<path>: <system description>", except a write
// that makes no progress: "failed to write whole buffer".
// No shared state: safe on any thread, each descriptor used by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorn::audio {

// "<path>: <description>", the path as UTF-8 text.
vorn::Err io_error(const std::filesystem::path& path, int errnum);

// open(path, O_CLOEXEC | flags, 0600): a file it creates is private to
// this user whatever the umask. `flags` carry the access mode.
vorn::Result<UniqueFd> open_for_write(const std::filesystem::path& path, int flags);

// Writes all of `bytes`, in as many calls as it takes; a call interrupted by
// a signal is repeated, a call that writes nothing is an error.
vorn::Status write_all(int fd, std::span<const std::uint8_t> bytes,
                       const std::filesystem::path& path);

}  // namespace vorn::audio
