// Reading a whole file into memory, for the files that are read once at
// start-up (networks, dictionaries). Any thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorn {

// The file's bytes. Fails with the system's text for the failed open or read
// (for example "No such file or directory"); interrupted reads are repeated.
Result<std::string> read_whole_file(const std::string& path);

// A file opened for reading, with its status as fstat gave it.
struct OpenFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens `path` read-only without blocking (O_NONBLOCK, O_CLOEXEC), so that a
// FIFO or a device cannot stall the caller, and reads its status; callers
// decide which kinds of file they take. Fails with the system's text.
Result<OpenFile> open_for_reading(const std::string& path);

}  // namespace vorn
