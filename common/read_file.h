// Reading a whole file into memory, for the files that are read once at
// start-up (networks, dictionaries). Any thread.
#pragma once

#include <string>

#include "common/result.h"

namespace vorn {

// The file's bytes. Fails with the system's text for the failed open or read
// (for example "No such file or directory"); interrupted reads are repeated.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace vorn
