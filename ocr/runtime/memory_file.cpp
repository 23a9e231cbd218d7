/*
 * Gives a runtime a path it can write to, then reads back what was written. On Linux it is an
 * anonymous memfd reached through /proc/self/fd. Elsewhere it is a mkstemp file under TMPDIR or
 * /tmp, whose name the destructor removes.
 */
#include "ocr/runtime/memory_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/read_file.h"

namespace vorn::ocr {

std::optional<MemoryFile> MemoryFile::create() {
  MemoryFile file;
#if defined(__linux__)
  const int fd = ::memfd_create("vorn-memory-file", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  file.fd_ = UniqueFd(fd);
  // Opening this path reaches the memfd that fd_ keeps open.
  file.path_ = "/proc/self/fd/" + std::to_string(fd);
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::nullopt;
  file.fd_ = UniqueFd(fd);
  file.path_ = pattern;
  file.unlink_ = true;
#endif
  return file;
}

MemoryFile::~MemoryFile() {
  if (unlink_ && !path_.empty()) ::unlink(path_.c_str());
}

Result<std::string> MemoryFile::contents() const { return read_whole_file(path_); }

}  // namespace vorn::ocr
