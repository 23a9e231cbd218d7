// Test files: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes away, and whole-file
// reads and writes. Failures to create throw: they end the test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Path of `name` inside the directory (the file need not exist).
  std::string file(std::string_view name) const;
  // Writes `bytes` to `name` and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Whole file contents as bytes.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path);
// Writes `bytes` as the whole file, creating or truncating it.
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
// The file's lines, without their line feeds.
std::vector<std::string> read_lines(const std::filesystem::path& path);

}  // namespace vorn::test
