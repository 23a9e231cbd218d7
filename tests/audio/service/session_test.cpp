// Ending a session: tap first, capture threads waited for at most 500 ms
// (on a fake clock), stuck ones given up and reported, writer last.
#include "audio/service/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/support/session_tracks.h"
#include "tests/support/temp_dir.h"

namespace vorn::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct FakeTime {
  nanoseconds now{0};
  std::vector<std::string>* log = nullptr;
  Clock clock() {
    return Clock{[this] { return now; },
                 [this](nanoseconds d) {
                   if (log != nullptr && (log->empty() || log->back() != "wait"))
                     log->push_back("wait");
                   now += d;
                 }};
  }
};

// A session whose writer logs into a temporary directory; its capture
// threads and tap are the test's.
struct SessionRig : test::SessionTracks {
  SessionRig() : SessionTracks(16) {}

  test::TempDir tmp;
  EventChannel channel = make_event_channel();

  Session start(CaptureParts capture) {
    WriterConfig config = writer_config(channel.sender, tmp.path());
    // The writer's own pace does not matter here; it ends once it sees the
    // cleared flag.
    Clock writer_clock{[] { return nanoseconds(0); },
                       [](nanoseconds) { std::this_thread::yield(); }};
    return Session::start(running, paused, std::move(config), std::move(capture), writer_clock);
  }

  // Every event once all senders are gone.
  std::vector<Event> events() {
    { EventSender drop = std::move(channel.sender); }
    std::vector<Event> out;
    while (auto e = channel.receiver.recv()) out.push_back(std::move(*e));
    return out;
  }
};

WatchedThread finished_thread() {
  auto t = WatchedThread::spawn([] {});
  EXPECT_TRUE(t.ok());
  while (!t->finished()) std::this_thread::yield();
  return std::move(t).value();
}

std::vector<std::string> warnings(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events)
    if (auto* w = std::get_if<Event::Warning>(&e.body)) out.push_back(w->code + ": " + w->message);
  return out;
}

bool has_stopped(const std::vector<Event>& events) {
  for (const Event& e : events)
    if (std::holds_alternative<Event::Stopped>(e.body)) return true;
  return false;
}

TEST(SessionStop, AStuckCaptureThreadIsGivenUpAfter500MsAndReported) {
  SessionRig rig;
  std::vector<std::string> order;
  FakeTime time{nanoseconds(0), &order};

  // Stuck in a "system call" until the test lets it go; it keeps its own
  // share of the running flag, as an abandoned microphone thread would.
  auto release = std::make_shared<std::promise<void>>();
  auto ended = make_shared_flag(false);
  auto stuck =
      WatchedThread::spawn([gate = release->get_future().share(), ended, flag = rig.running] {
        gate.wait();
        ended->store(!flag->load());
      });
  ASSERT_TRUE(stuck.ok());

  CaptureParts capture;
  capture.threads.push_back(finished_thread());
  capture.threads.push_back(std::move(stuck).value());
  capture.tap = TapHolder(
      &order, [](void* log) { static_cast<std::vector<std::string>*>(log)->push_back("tap"); });

  Session session = rig.start(std::move(capture));
  Session::stop(std::move(session), rig.channel.sender, time.clock());

  EXPECT_FALSE(rig.running->load());
  EXPECT_EQ(order, (std::vector<std::string>{"tap", "wait"}));
  EXPECT_GE(time.now, milliseconds(500));
  EXPECT_LT(time.now, milliseconds(520));
  const auto events = rig.events();
  EXPECT_EQ(warnings(events),
            (std::vector<std::string>{
                "capture_thread_stuck: 1 个采集线程卡在系统 API 未退出，已放弃 join"}));
  EXPECT_TRUE(has_stopped(events));  // the writer was joined after all

  release->set_value();
  while (!ended->load()) std::this_thread::yield();
}

TEST(SessionStop, FinishedCaptureThreadsAreJoinedWithoutWaiting) {
  SessionRig rig;
  FakeTime time;
  CaptureParts capture;
  capture.threads.push_back(finished_thread());
  capture.threads.push_back(finished_thread());
  Session::stop(rig.start(std::move(capture)), rig.channel.sender, time.clock());
  EXPECT_EQ(time.now, nanoseconds(0));
  const auto events = rig.events();
  EXPECT_TRUE(warnings(events).empty());
  EXPECT_TRUE(has_stopped(events));
}

TEST(SessionStop, ACaptureThreadEndingWithinTheWaitIsJoinedNotReported) {
  SessionRig rig;
  auto release = std::make_shared<std::promise<void>>();
  auto worker = WatchedThread::spawn([gate = release->get_future().share()] { gate.wait(); });
  ASSERT_TRUE(worker.ok());
  CaptureParts capture;
  capture.threads.push_back(std::move(worker).value());

  // The thread ends 200 ms into the wait; later looks give it real time to
  // be seen as finished.
  nanoseconds now{0};
  Clock clock{[&] { return now; },
              [&](nanoseconds d) {
                now += d;
                if (now == milliseconds(200)) release->set_value();
                if (now > milliseconds(200)) std::this_thread::sleep_for(milliseconds(1));
              }};
  Session::stop(rig.start(std::move(capture)), rig.channel.sender, clock);
  EXPECT_TRUE(warnings(rig.events()).empty());
  EXPECT_GE(now, milliseconds(200));
  EXPECT_LT(now, milliseconds(500));
}

std::vector<std::string> errors(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events)
    if (auto* r = std::get_if<Event::Error>(&e.body)) out.push_back(r->code + ": " + r->message);
  return out;
}

// Another recorder holds the "mic" directory: the session reports
// "wal_init" and writes nothing, and the "sys" directory it had locked is
// let go again at once, not only when the session stops.
TEST(SessionLog, AHeldTrackDirectoryIsWalInitAndNothingIsWritten) {
  SessionRig rig;
  auto other = SegmentedWal::open(rig.tmp.path(), "mic", nullptr);
  ASSERT_TRUE(other.ok()) << other.error();
  Session session = rig.start(CaptureParts{});
  // The writer ends by itself, long before the stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!session.writer.finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(session.writer.finished());
  auto sys = SegmentedWal::open(rig.tmp.path(), "sys", nullptr);
  EXPECT_TRUE(sys.ok()) << sys.error();

  Session::stop(std::move(session), rig.channel.sender);
  const auto events = rig.events();
  EXPECT_EQ(errors(events),
            (std::vector<std::string>{"wal_init: " + (rig.tmp.path() / "mic").string() +
                                      ": 目录已被另一个录音进程锁定，本次会话不写入任何内容"}));
  EXPECT_FALSE(has_stopped(events));
  for (const char* track : {"sys", "mic"})
    EXPECT_TRUE(std::filesystem::is_empty(rig.tmp.path() / track)) << track;
}

}  // namespace
}  // namespace vorn::audio
