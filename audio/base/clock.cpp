/*
 * Binds the monotonic Clock to mono_clock.h's functions, polls a condition against it with a
 * deadline, and reads wall-clock milliseconds.
 */
#include "audio/base/clock.h"

#include <time.h>

#include "audio/base/mono_clock.h"

namespace vorn::audio {

Clock Clock::monotonic() { return Clock{monotonic_now, sleep_full}; }

bool wait_bounded(const Clock& clock, std::chrono::nanoseconds limit, std::chrono::nanoseconds poll,
                  const std::function<bool()>& done) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (done()) return true;
    // One last check, so a condition met during the final sleep still counts.
    if (clock.now() >= deadline) return done();
    clock.sleep_for(poll);
  }
}

unsigned __int128 unix_ms() {
  timespec ts{};
  // Negative seconds would wrap when cast to unsigned.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<unsigned __int128>(ts.tv_sec) * 1000u +
         static_cast<unsigned __int128>(ts.tv_nsec / 1000000);
}

}  // namespace vorn::audio
