#include "audio/base/watched_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::audio {
namespace {

// Whatever ends a body, the thread counts as finished; an exception's text
// reaches the failure handler, a normal return calls nothing.
TEST(WatchedThread, AFailingBodyIsReportedAndCountsAsFinished) {
  struct Case {
    std::function<void()> body;
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {[] {}, {}},
      {[] { throw std::bad_alloc(); }, {"std::bad_alloc"}},
      {[] { throw std::runtime_error("disk gone"); }, {"disk gone"}},
      {[] { throw 7; }, {"unknown exception"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reported;
    auto t = WatchedThread::spawn(c.body, [&](const std::string& what) { reported.push_back(what); });
    ASSERT_TRUE(t.ok());
    while (!t->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t->join();
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace
}  // namespace vorn::audio
