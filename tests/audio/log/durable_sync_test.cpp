#include "audio/log/durable_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vorn::audio {
namespace {

// Scripted sync calls: each call takes the next errno of its list (0 is
// success) and is logged.
struct Script {
  std::vector<int> full;
  std::vector<int> plain;
  std::string log;
};
Script* script = nullptr;

int take(std::vector<int>& results, char tag) {
  script->log.push_back(tag);
  // An exhausted list counts as success, so calls beyond the script succeed.
  const int e = results.empty() ? 0 : results.front();
  if (!results.empty()) results.erase(results.begin());
  if (e == 0) return 0;
  // Fails in the POSIX way: errno is set and -1 is returned.
  errno = e;
  return -1;
}
int fake_full(int) { return take(script->full, 'F'); }
int fake_plain(int) { return take(script->plain, 'P'); }

TEST(FullSync, AVolumeWithoutTheDriveFlushFallsBackToFsync) {
  struct Case {
    Script given;
    int want;
    std::string calls;
  };
  // EINTR repeats the same call, ENOTSUP and EINVAL fall back to the plain sync, and any other
  // error is returned at once.
  const std::vector<Case> cases = {
      {{{0}, {}, ""}, 0, "F"},
      {{{ENOTSUP}, {0}, ""}, 0, "FP"},
      {{{EINVAL}, {0}, ""}, 0, "FP"},
      {{{EINVAL}, {EIO}, ""}, EIO, "FP"},
      {{{EINTR, EINTR, 0}, {}, ""}, 0, "FFF"},
      {{{ENOTSUP}, {EINTR, 0}, ""}, 0, "FPP"},
      // A real failure stands: no second sync on the same descriptor.
      {{{EIO}, {0}, ""}, EIO, "F"},
      {{{ENOSPC}, {0}, ""}, ENOSPC, "F"},
  };
  for (const Case& c : cases) {
    Script s = c.given;
    script = &s;
    EXPECT_EQ(full_sync_errno(3, SyncCalls{fake_full, fake_plain}), c.want) << c.calls;
    EXPECT_EQ(s.log, c.calls);
  }
  script = nullptr;
}

TEST(FullSync, WithoutADriveFlushCallFsyncIsTheFullSync) {
  Script s{{}, {EINTR, EIO}, ""};
  script = &s;
  // With no drive-flush call, the plain sync is retried on EINTR and its next error is returned.
  EXPECT_EQ(full_sync_errno(3, SyncCalls{nullptr, fake_plain}), EIO);
  EXPECT_EQ(s.log, "PP");
  script = nullptr;
}

TEST(FullSync, DirectoriesSyncAndAMissingOneIsAnError) {
  EXPECT_TRUE(sync_dir(".").ok());
  auto missing = sync_dir("/nonexistent-vorn-dir");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "/nonexistent-vorn-dir: No such file or directory");
}

}  // namespace
}  // namespace vorn::audio
