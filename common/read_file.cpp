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
  // Sized once from the file's status: networks are megabytes, and growing
  // the string as reads arrive copied them several times over into freshly
  // mapped memory. A file that grows meanwhile is still read to its end.
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  std::string bytes(expected + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() + (std::size_t{1} << 16));
    const ssize_t got = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(describe_errno(errno));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(size);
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
