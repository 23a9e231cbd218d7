// The tap supervisor's parts below `SystemTap`: the module's callbacks, one
// tap start and the supervisor loop. Used by tap_supervisor.cpp and by the
// tests that drive these parts one at a time; the rest of the program goes
// through `SystemTap` (tap_supervisor.h, which holds the threading rules).
#pragma once

#include <cstdint>

#include "audio/base/shared_flag.h"
#include "audio/capture/tap_supervisor.h"

namespace vorn::audio {

// The sink's resampling ratio for a tap rate: rate / 48000 when the rate is
// a finite positive number, else 1.0.
double tap_ratio(double rate);

// The format a tap start reports.
struct TapFormat {
  double rate = 0.0;
  std::uint32_t channels = 0;
};

// One `vorn_systap_start` with `on_frames` and `sink` as its context. The
// error is the module's text (the numeric code is not passed on).
Result<TapFormat> shim_start(TapSink* sink);

// The module's frames callback: null data or context, 0 frames or 0
// channels push nothing. Real-time: never locks, allocates, blocks or does
// I/O (see the rule in tap_supervisor.h).
void on_frames(const float* data, std::uint32_t frames, std::uint32_t channels,
               void* context) noexcept;

// The module's notify callback: any kind raises DEVICE_CHANGED.
void on_device_changed(std::int32_t kind);

// The tap supervisor's loop on the calling thread, until `stop` is set:
// polls DEVICE_CHANGED every 100 ms, debounces 400 ms, rebuilds the tap for
// `sink` and retries a failed rebuild after 1 s. Once `stop` is seen no
// rebuild starts; the loop ends after at most one more poll.
void run_tap_supervisor(EventSender events, SharedFlag stop,
                        TapSink* sink, Clock clock);

}  // namespace vorn::audio
