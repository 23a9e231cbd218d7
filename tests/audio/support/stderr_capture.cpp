/*
 * Points descriptor 2 at an unlinked temporary file until `text()` or destruction puts the saved
 * descriptor back and reads the file into a string.
 */
#include "audio/support/stderr_capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vorn::test {

StderrCapture::StderrCapture() {
  char name[] = "/tmp/vorn-stderr-XXXXXX";
  file_fd_ = mkstemp(name);
  if (file_fd_ < 0) return;
  // After unlinking, the file is reachable only through `file_fd_` and disappears when closed. If
  // `mkstemp` fails, nothing is redirected.
  unlink(name);
  // Flushing first sends bytes already buffered for stderr to the real stderr, not to the file.
  std::fflush(stderr);
  saved_fd_ = dup(2);
  dup2(file_fd_, 2);
}

StderrCapture::~StderrCapture() { text(); }

std::string StderrCapture::text() {
  // After the first call, or a failed construction, only the kept text is returned.
  if (saved_fd_ < 0) return text_;
  std::fflush(stderr);
  dup2(saved_fd_, 2);
  close(saved_fd_);
  saved_fd_ = -1;
  // Writes left the offset at the end, so reading starts from the beginning.
  lseek(file_fd_, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(file_fd_, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<size_t>(n));
  close(file_fd_);
  return text_;
}

}  // namespace vorn::test
