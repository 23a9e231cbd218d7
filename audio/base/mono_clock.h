// The service's monotonic time: the system's uptime clock, which stands
// still while the computer sleeps (so time asleep counts towards no timeout
// and causes no catch-up), and a sleep that a signal cannot cut short.
// Stateless: safe on any thread. Not for real-time callbacks (sleeps).
#pragma once

#include <chrono>

namespace vorn::audio {

// Nanoseconds since an arbitrary fixed point.
std::chrono::nanoseconds monotonic_now();

// Sleeps for `duration`; an interruption by a signal continues for the rest.
void sleep_full(std::chrono::nanoseconds duration);

}  // namespace vorn::audio
