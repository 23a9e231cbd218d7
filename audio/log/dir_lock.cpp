#include "audio/log/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/errno_text.h"
#include "common/path_text.h"
#include "common/text.h"

namespace vorn::audio {

vorn::Result<DirLock> lock_dir(const std::filesystem::path& dir) {
  int fd = -1;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return vorn::err(vorn::fill("{}: 无法锁定目录：{}", path_text(dir), describe_errno(errno)));
  UniqueFd owned(fd);
  int rc = 0;
  do {
    rc = ::flock(owned.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return DirLock(std::move(owned));
  if (errno == EWOULDBLOCK)
    return vorn::err(
        vorn::fill("{}: 目录已被另一个录音进程锁定，本次会话不写入任何内容", path_text(dir)));
  // A file system without locks cannot promise one recorder: refused as
  // well, rather than risk two overwriting each other.
  return vorn::err(vorn::fill("{}: 无法锁定目录：{}", path_text(dir), describe_errno(errno)));
}

}  // namespace vorn::audio
