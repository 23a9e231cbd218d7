// A clock that only moves when the test moves it, for lockstep tests of
// threads that poll and back off. Threads sleep on it through the
// `vorn::audio::Clock` it hands out; the test waits until they are all
// asleep, then moves time to the next wake-up. Nothing depends on real time
// except a guard that fails a wait instead of hanging the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>

#include "audio/base/clock.h"

namespace vorn::test {

class ManualClock {
 public:
  using Nanos = std::chrono::nanoseconds;

  // A Clock sleeping on this one. The ManualClock must outlive its users.
  vorn::audio::Clock clock();

  Nanos now() const;
  // Threads asleep whose wake-up lies in the future.
  std::size_t sleepers() const;
  // Waits until `n` threads sleep (false after a generous real-time guard).
  bool wait_sleepers(std::size_t n) const;
  // Moves time to the earliest wake-up and waits until `n` threads sleep
  // again. False when none sleeps or they do not fall asleep again.
  bool step(std::size_t n = 1);
  // Steps until `until` holds after a step or time reaches `limit`; true
  // when `until` held.
  bool run_until(const std::function<bool()>& until, Nanos limit, std::size_t n = 1);
  // Moves time forward by `d`, waking whoever is due (does not wait).
  void advance(Nanos d);

 private:
  void sleep_for(Nanos d);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Nanos now_{0};
  std::multiset<Nanos> wakeups_;
};

}  // namespace vorn::test
