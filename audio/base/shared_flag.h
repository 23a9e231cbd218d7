// A yes/no shared between threads: a session's running and paused flags, a
// supervisor's stop flag, a thread's "finished". Every holder may read and
// set it; it lives as long as its last holder.
#pragma once

#include <atomic>
#include <memory>

namespace vorn::audio {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_shared_flag(bool value) {
  return std::make_shared<std::atomic<bool>>(value);
}

}  // namespace vorn::audio
