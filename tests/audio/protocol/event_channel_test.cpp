// The event channel and the emitter thread that drains it.
#include "audio/protocol/event_channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/protocol/emitter.h"

namespace vorn::audio {
namespace {

// Carries a test number n in a Stopped event's segments field, with bytes and ts set to zero.
Event numbered(std::uint64_t n) { return Event{Event::Stopped{n, 0}, 0}; }

// std::get throws if the event is not a Stopped one, so this only reads events made by numbered().
std::uint64_t number_of(const Event& e) { return std::get<Event::Stopped>(e.body).segments; }

TEST(EventChannel, DeliversInOrderAndClosesOnlyAfterTheQueueIsEmpty) {
  auto [tx, rx] = make_event_channel();
  {
    // The copy is a second sender. The channel stays open until both the copy and tx, which is
    // moved into gone, are destroyed at the closing brace.
    EventSender copy = tx;
    EXPECT_TRUE(tx.send(numbered(1)));
    EXPECT_TRUE(copy.send(numbered(2)));
    EventSender gone = std::move(tx);  // the original handle is dropped here
  }
  // Every sender is gone, yet the queued events still come, then the end.
  auto a = rx.recv();
  auto b = rx.recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(number_of(*a), 1u);
  EXPECT_EQ(number_of(*b), 2u);
  // The queue is drained and no sender is left, so recv returns empty instead of blocking.
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(EventChannel, SendingFailsOnceTheReceiverIsGone) {
  auto channel = make_event_channel();
  { EventReceiver gone = std::move(channel.receiver); }
  // With no receiver left, send returns false instead of queuing the event.
  EXPECT_FALSE(channel.sender.send(numbered(1)));
}

TEST(EventChannel, AMovedFromSenderNeitherSendsNorKeepsTheChannelOpen) {
  auto [tx, rx] = make_event_channel();
  EventSender moved = std::move(tx);
  // A moved-from sender no longer refers to the channel, so its send fails.
  EXPECT_FALSE(tx.send(numbered(1)));  // NOLINT(bugprone-use-after-move)
  moved = EventSender(moved);          // copy-assign through a temporary
  { EventSender drop = std::move(moved); }
  // recv returns empty: the temporary copy was destroyed and its value moved into drop, and the
  // moved-from tx holds nothing. So no handle keeps the channel open.
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(EventChannel, EachThreadsEventsArriveInTheOrderSent) {
  auto [tx, rx] = make_event_channel();
  constexpr int kThreads = 4;
  constexpr std::uint64_t kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of tx, so the channel stays open until every thread returns. Thread
    // t sends t*2000 through t*2000+1999; for example, thread 2 sends 4000 to 5999.
    threads.emplace_back([sender = tx, t] {
      for (std::uint64_t i = 0; i < kEach; ++i) sender.send(numbered(t * kEach + i));
    });
  }
  { EventSender drop = std::move(tx); }
  std::vector<std::uint64_t> next(kThreads, 0);
  std::uint64_t total = 0;
  while (auto e = rx.recv()) {
    const std::uint64_t n = number_of(*e);
    // n / kEach gives the sending thread and n % kEach gives its position. For example, 4003 is
    // thread 2, index 3, and it must directly follow index 2. Only the order within each thread is
    // checked; events from different threads may interleave freely.
    const auto t = static_cast<std::size_t>(n / kEach);
    EXPECT_EQ(n % kEach, next[t]);
    next[t] = n % kEach + 1;
    ++total;
  }
  // Joining only after the loop works because recv ends once every thread's copy has gone away,
  // and that happens as each thread returns.
  for (auto& th : threads) th.join();
  EXPECT_EQ(total, kThreads * kEach);
}

// Rewinds first because the emitter's writes left the position at the end, then reads the whole
// file in 4096-byte chunks.
std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(Emitter, WritesEveryQueuedEventAsOneLineAndEndsWhenTheSendersAreGone) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto [tx, rx] = make_event_channel();
  // Queued before the emitter even runs, then every sender dropped.
  tx.send(Event{Event::Level{0.0f, 0.5f}, 1});
  tx.send(Event{Event::Warning{"mic_no_device", "无默认输入设备"}, 2});
  { EventSender drop = std::move(tx); }
  // The emitter starts only after every sender is gone, and it must still write both queued events
  // before it ends.
  auto emitter = spawn_emitter(std::move(rx), out);
  ASSERT_TRUE(emitter.ok());
  emitter->join();
  EXPECT_TRUE(emitter->finished());
  EXPECT_EQ(contents(out),
            "{\"event\":\"level\",\"sys\":0.0,\"mic\":0.5,\"ts\":1}\n"
            "{\"event\":\"warning\",\"code\":\"mic_no_device\",\"message\":\"无默认输入设备\","
            "\"ts\":2}\n");
  std::fclose(out);
}

TEST(Emitter, AWriteErrorLosesTheEventButNotTheEmitter) {
  // A stream opened read-only fails every write.
  std::FILE* out = std::fopen("/dev/null", "r");
  ASSERT_NE(out, nullptr);
  auto [tx, rx] = make_event_channel();
  auto emitter = spawn_emitter(std::move(rx), out);
  ASSERT_TRUE(emitter.ok());
  // These events are sent after the emitter has started, so the emitter tries to write them into
  // the failing stream.
  tx.send(numbered(1));
  tx.send(numbered(2));
  { EventSender drop = std::move(tx); }
  emitter->join();
  EXPECT_TRUE(emitter->finished());
  // The error flag shows that writes were attempted and failed, yet join still returned and the
  // emitter reports that it finished.
  EXPECT_NE(std::ferror(out), 0);
  std::fclose(out);
}

}  // namespace
}  // namespace vorn::audio
