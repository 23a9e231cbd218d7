#include "common/read_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/errno_text.h"
#include "common/unique_fd.h"

namespace vorn {

Result<std::string> read_whole_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(describe_errno(errno));
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(describe_errno(errno));
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<OpenFile> open_for_reading(const std::string& path) {
  OpenFile file;
  file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd.valid()) return err(describe_errno(errno));
  if (::fstat(file.fd.get(), &file.status) != 0) return err(describe_errno(errno));
  return file;
}

}  // namespace vorn
