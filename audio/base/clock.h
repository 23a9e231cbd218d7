// The service's clocks. The monotonic clock is a seam: the system's uptime
// clock and a full-length sleep in the product, a fake in tests so the 20 s
// and 500 ms rules are checked without waiting. Wall-clock time (event and
// manifest stamps) is read directly.
//
// Threading: a Clock is copied into the thread that uses it; the system
// clock is stateless.
#pragma once

#include <chrono>
#include <functional>

namespace vorn::audio {

struct Clock {
  std::function<std::chrono::nanoseconds()> now;
  std::function<void(std::chrono::nanoseconds)> sleep_for;

  // monotonic_now / sleep_full of mono_clock.h.
  static Clock monotonic();
};

// Polls `done` every `poll` until it holds or `limit` has passed since the
// call; returns done()'s last answer.
bool wait_bounded(const Clock& clock, std::chrono::nanoseconds limit, std::chrono::nanoseconds poll,
                  const std::function<bool()>& done);

// Unix time in milliseconds by the real-time clock (whole seconds * 1000 +
// nanoseconds / 1000000); 0 when the clock reads earlier than 1970.
unsigned __int128 unix_ms();

}  // namespace vorn::audio
