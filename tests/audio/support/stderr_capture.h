// Captures everything written to file descriptor 2 between construction and
// `text()` (or destruction), by pointing it at a temporary file.
#pragma once

#include <string>

namespace vorn::test {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores stderr (first call only) and returns what was written.
  std::string text();

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
  std::string text_;
};

}  // namespace vorn::test
