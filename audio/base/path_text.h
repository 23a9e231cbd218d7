// Paths as text for events: the path's bytes as UTF-8, with every byte
// sequence that is not valid UTF-8 replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
// Pure functions: safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::audio {

std::string lossy_utf8(std::string_view bytes);

inline std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace vorn::audio
