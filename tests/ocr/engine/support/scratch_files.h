// A private temporary directory for one test, removed with everything in it
// when the object goes out of scope.
#pragma once

#include <string>
#include <string_view>

namespace vorn::test {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of `name` inside the directory (the file need not exist).
  std::string file(std::string_view name) const;
  // Writes `bytes` to `name` and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace vorn::test
