// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::audio::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole file contents as bytes.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);
// Writes `bytes` as the whole file, creating or truncating it.
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
// The file's lines, without their line feeds.
std::vector<std::string> read_lines(const std::filesystem::path& path);

}  // namespace vorn::audio::testing
