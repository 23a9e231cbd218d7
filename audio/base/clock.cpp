#include "audio/base/clock.h"

#include "audio/base/mono_clock.h"

namespace vorn::audio {

Clock Clock::monotonic() { return Clock{monotonic_now, sleep_full}; }

bool wait_bounded(const Clock& clock, std::chrono::nanoseconds limit, std::chrono::nanoseconds poll,
                  const std::function<bool()>& done) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (done()) return true;
    if (clock.now() >= deadline) return done();
    clock.sleep_for(poll);
  }
}

}  // namespace vorn::audio
