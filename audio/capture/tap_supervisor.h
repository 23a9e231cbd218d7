// System-audio tap: feeds the "sys" track with the audio the machine plays.
// `SystemTap` owns the track's `TapSink`, starts the process tap module
// with that sink as the frames-callback context, and runs the tap
// supervisor ("vorn-systap-supervisor"), which rebuilds the tap after the
// default output device or its sample rate changed (debounced 400 ms) and
// retries a failed rebuild every second. The time between the old tap's
// last buffer and the new tap is silence on the track, and so is the time
// from the session's start to the track's first audio (track_timeline.h);
// "system_audio_device_changed" carries the former as "filledMs" when the
// track had recorded before the rebuild. Everything it reports goes out as
// "warning" events.
//
// Threading: `SystemTap::start` and destruction run on the session's main
// thread; the supervisor is the only caller of the tap module while it
// runs, and destruction calls the module only after joining it.
// `on_frames` runs on the tap's serial queue; `on_device_changed` on the
// hardware layer's notification thread, at any time.
//
// Real-time rule: `on_frames` never locks, allocates, blocks or does I/O; it
// hands the buffer to `TapSink::push_frames`, whose ring push drops and
// counts what does not fit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/base/shared_flag.h"
#include "audio/base/clock.h"
#include "audio/track/tap_sink.h"
#include "audio/protocol/event_channel.h"
#include "audio/track/track_ring.h"
#include "common/result.h"

namespace vorn::audio {

inline constexpr std::chrono::milliseconds SUPERVISOR_POLL{100};
inline constexpr std::chrono::milliseconds DEVICE_CHANGE_DEBOUNCE{400};
inline constexpr std::chrono::milliseconds REBUILD_RETRY{1000};
// The supervisor's thread name; Linux keeps only its first 15 bytes.
inline constexpr const char* SUPERVISOR_THREAD_NAME = "vorn-systap-supervisor";

// A device change not yet taken by the supervisor. Process-wide: set by the
// notify callback, cleared by `SystemTap::start`, swapped back to false by
// the supervisor when it takes a change.
extern std::atomic<bool> DEVICE_CHANGED;

// A rate as an unsigned 32-bit integer for messages: fraction dropped;
// negative and NaN give 0, values above 4294967295 give 4294967295.
std::uint32_t rate_to_u32(double rate);

// Starts a named thread; fails with the system's text. The seam through
// which tests make the supervisor's creation fail.
using ThreadSpawner =
    std::function<Result<std::thread>(const std::string& name, std::function<void()> body)>;
Result<std::thread> spawn_named_thread(const std::string& name, std::function<void()> body);

// What the supervisor runs on; tests swap in a fake clock and spawner.
struct SystemTapEnv {
  Clock clock = Clock::monotonic();
  ThreadSpawner spawn = spawn_named_thread;
};

class SystemTap {
 public:
  // Starts the tap on the current default output device. On an error the
  // module's text is returned and nothing is left running (the notify
  // callback stays registered). A supervisor that cannot be started is
  // reported as "system_audio_supervisor_failed"; the tap runs without it.
  static Result<SystemTap> start(TrackFeed sys, EventSender events, SystemTapEnv env = {});

  SystemTap(SystemTap&&) noexcept = default;
  SystemTap& operator=(SystemTap&&) = delete;
  SystemTap(const SystemTap&) = delete;
  SystemTap& operator=(const SystemTap&) = delete;
  // Stops the supervisor (joined without a limit: a debounce or rebuild
  // under way finishes first), tears the tap down, then frees the sink.
  ~SystemTap();

  // The first start's rate and channel count; rebuilds do not change them.
  double rate() const { return rate_; }
  std::uint32_t channels() const { return channels_; }
  bool has_supervisor() const { return supervisor_.joinable(); }
  // The sink, for inspection; valid as long as the tap.
  const TapSink& sink() const { return *sink_; }

 private:
  SystemTap() = default;

  // Constant after start.
  double rate_ = 0.0;
  std::uint32_t channels_ = 0;
  // Owned; at one address from start to destruction (the module's context).
  std::unique_ptr<TapSink> sink_;
  // Shared with the supervisor.
  SharedFlag stop_;
  std::thread supervisor_;
};

}  // namespace vorn::audio
