// Paths as text for messages and events: the path's bytes as UTF-8, with
// every invalid sequence replaced by U+FFFD (see `utf8_lossy`).
// Pure function: safe on any thread.
#pragma once

#include <filesystem>
#include <string>

#include "common/utf8.h"

namespace vorn {

inline std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace vorn
