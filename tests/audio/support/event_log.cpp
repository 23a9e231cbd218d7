/*
 * Gathers warnings from an event channel on a background thread so a test can read them at a point
 * it picks. The constructor starts the collector, which stores each warning under a mutex.
 * `warnings()` sends a marker down the same channel and waits until the collector has seen it, so
 * every earlier send is already stored. The destructor sends a quit marker and joins the
 * collector.
 */
#include "audio/support/event_log.h"

#include <chrono>
#include <variant>

namespace vorn::test {

namespace {
// A marker the log sends itself: once it comes out, everything sent before
// it has come out too.
constexpr const char* kMark = "__event_log_mark__";
// This marker ends `collect`. Copies of the sender handed out may still be alive, so `recv` alone
// would not end it.
constexpr const char* kQuit = "__event_log_quit__";
}  // namespace

EventLog::EventLog() : EventLog(vorn::audio::make_event_channel()) {}

// `collector_` is declared last, so the sender, receiver and mutex already exist when the thread
// starts.
EventLog::EventLog(vorn::audio::EventChannel channel)
    : sender_(std::move(channel.sender)),
      receiver_(std::move(channel.receiver)),
      collector_([this] { collect(); }) {}

EventLog::~EventLog() {
  // Everything queued before the quit marker is consumed first, then `collect` returns and the
  // join completes.
  sender_.send(vorn::audio::Event::now(vorn::audio::Event::Warning{kQuit, ""}));
  collector_.join();
}

void EventLog::collect() {
  while (auto event = receiver_.recv()) {
    const auto* w = std::get_if<vorn::audio::Event::Warning>(&event->body);
    if (w == nullptr) continue;
    if (w->code == kQuit) return;
    std::lock_guard lock(mu_);
    // Markers are counted, never stored as warnings.
    if (w->code == kMark) {
      ++marks_seen_;
      marked_.notify_all();
    } else {
      seen_.push_back(Warning{w->code, w->message, w->filled_ms});
    }
  }
}

std::vector<Warning> EventLog::warnings() {
  std::unique_lock lock(mu_);
  // Each call takes a new mark number. The lock is held while sending, so the collector cannot
  // count this marker until `wait_for` releases the lock. After 10 s of real time the call returns
  // whatever has been seen so far.
  const std::uint64_t mark = ++marks_sent_;
  sender_.send(vorn::audio::Event::now(vorn::audio::Event::Warning{kMark, ""}));
  marked_.wait_for(lock, std::chrono::seconds(10), [&] { return marks_seen_ >= mark; });
  return seen_;
}

}  // namespace vorn::test
