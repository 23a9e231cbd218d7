// One recorder per track directory: an exclusive advisory lock (flock) on
// the directory itself, held for as long as its DirLock lives. Two
// recorders on one directory would number from the same point and
// overwrite each other's durable segments; the second one is refused
// instead. The kernel drops the lock with the last descriptor, so a
// recorder that was killed leaves nothing behind that blocks the next one.
//
// flock locks belong to the open file description: a second lock_dir of
// the same directory fails in this process too. The descriptor is not
// inherited by programs this process might start.
//
// Threading: a DirLock is a plain owned value; lock_dir may run on any
// thread.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorn::audio {

class DirLock {
 public:
  DirLock() = default;  // holds nothing
  explicit DirLock(UniqueFd fd) : fd_(std::move(fd)) {}
  DirLock(DirLock&&) noexcept = default;
  DirLock& operator=(DirLock&&) noexcept = default;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock() = default;  // closing the descriptor releases the lock

  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// Locks the existing directory `dir` without waiting. Fails with
// "<dir>: 目录已被另一个录音进程锁定，本次会话不写入任何内容" when another
// holder has it, and with "<dir>: 无法锁定目录：<system description>" when
// the directory cannot be opened or the file system refuses the lock.
vorn::Result<DirLock> lock_dir(const std::filesystem::path& dir);

}  // namespace vorn::audio
