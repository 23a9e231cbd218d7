// Fuzz targets whose entry point takes a path: the input is written to one
// scratch file per fuzzing process (removed at exit), named with the
// extension the target needs.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::fuzz {

inline const std::string& scratch_file(const char* extension) {
  static const std::string path = [extension] {
    std::string dir = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    static std::string cleanup;
    cleanup = dir;
    std::atexit([] { std::filesystem::remove_all(cleanup); });
    return dir + "/input." + extension;
  }();
  return path;
}

inline void save(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace vorn::fuzz
