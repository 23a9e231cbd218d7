/*
 * Time and the multiset of pending wake-up times share one mutex, and one condition variable
 * serves both sides: sleepers waiting for time and the test waiting for sleepers. A sleeping
 * thread registers its wake-up time, the test counts the wake-ups still in the future, and `step`
 * moves `now_` to the earliest of them.
 */
#include "audio/support/manual_clock.h"

namespace vorn::test {

namespace {
// This is a real-time bound, so a sleeper that never arrives fails the wait instead of hanging the
// test.
constexpr std::chrono::seconds kGuard(10);
}

vorn::audio::Clock ManualClock::clock() {
  return vorn::audio::Clock{[this] { return now(); }, [this](Nanos d) { sleep_for(d); }};
}

ManualClock::Nanos ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  // Only wake-ups strictly after `now_` count. With `now_` at 5 ms and wake-ups {5, 10, 10}, the
  // result is 2: the sleeper due at 5 is awake even though its entry is still present.
  return static_cast<std::size_t>(std::distance(wakeups_.upper_bound(now_), wakeups_.end()));
}

bool ManualClock::wait_sleepers(std::size_t n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kGuard, [&] {
    return static_cast<std::size_t>(std::distance(wakeups_.upper_bound(now_), wakeups_.end())) >= n;
  });
}

void ManualClock::sleep_for(Nanos d) {
  std::unique_lock lock(mu_);
  const Nanos wake = now_ + d;
  // The multiset gives two sleepers with equal wake times separate entries, and the kept iterator
  // erases exactly this one. The notify lets `wait_sleepers` see the new sleeper.
  auto it = wakeups_.insert(wake);
  cv_.notify_all();
  // A zero or negative `d` satisfies this at once.
  cv_.wait(lock, [&] { return now_ >= wake; });
  wakeups_.erase(it);
  cv_.notify_all();
}

void ManualClock::advance(Nanos d) {
  std::lock_guard lock(mu_);
  now_ += d;
  cv_.notify_all();
}

// Time only moves once `n` threads sleep, so no thread is still on its way to sleep. Example: with
// sleepers due at 10 and 30 ms and `n` = 2, `now_` becomes 10, and the step returns true once that
// thread sleeps again.
bool ManualClock::step(std::size_t n) {
  if (!wait_sleepers(n)) return false;
  {
    std::lock_guard lock(mu_);
    auto next = wakeups_.upper_bound(now_);
    if (next == wakeups_.end()) return false;
    now_ = *next;
    cv_.notify_all();
  }
  return wait_sleepers(n);
}

// A failed step does not end in false by itself: the result is whatever `until` says at that
// moment.
bool ManualClock::run_until(const std::function<bool()>& until, Nanos limit, std::size_t n) {
  while (now() < limit) {
    if (!step(n)) return until();
    if (until()) return true;
  }
  return until();
}

}  // namespace vorn::test
