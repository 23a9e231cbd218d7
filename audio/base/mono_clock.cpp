/*
 * Reads the platform's uptime clock as nanoseconds and sleeps for a whole duration, resuming after
 * signal interruptions.
 */
#include "audio/base/mono_clock.h"

#include <time.h>

#include <cerrno>

namespace vorn::audio {

std::chrono::nanoseconds monotonic_now() {
#if defined(__APPLE__)
  constexpr clockid_t uptime = CLOCK_UPTIME_RAW;
#else
  constexpr clockid_t uptime = CLOCK_MONOTONIC;  // excludes suspend on Linux
#endif
  timespec ts{};
  clock_gettime(uptime, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void sleep_full(std::chrono::nanoseconds duration) {
  // Non-positive durations return at once.
  if (duration <= std::chrono::nanoseconds::zero()) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{static_cast<time_t>(secs.count()),
                static_cast<long>((duration - secs).count())};
  // nanosleep writes the remainder back into left, so each retry sleeps only what is still owed.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace vorn::audio
