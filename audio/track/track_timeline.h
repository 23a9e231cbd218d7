// TrackTimeline: keeps one live track in step with the clock across capture
// outages. The writer already pads samples the ring had to drop; what it
// cannot see is time in which no stream existed at all (a microphone that
// failed and was reopened, a tap rebuilt after the output device changed or
// the sound server went away). Without a fill each track would simply leave
// its outages out and drift apart from the other and from the meeting.
//
// The sink notes every buffer it delivers. Before a new stream (or a
// rebuilt tap) starts delivering, its capture thread calls `fill_gap`,
// which owes the track silence for the time since its last delivery, at
// most what the track is behind the monotonic clock since its first
// sample, and adds it to the fill counter that the writer drains. A track
// that never delivered a sample is owed nothing.
//
// Threading: `delivered` runs in the real-time delivery path; `fill_gap`
// and `take_filled` on the capture thread, `fill_gap` only while no stream
// of the track delivers (before a new one starts). Every field is an
// atomic, so the two sides never race even where the platform gives no
// ordering of its own.
//
// Real-time rule: `delivered` never locks, allocates or does I/O; it reads
// the clock once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "audio/base/clock.h"
#include "audio/track/track_ring.h"

namespace vorn::audio {

class TrackTimeline {
 public:
  explicit TrackTimeline(SharedFill fill, Clock clock = Clock::monotonic())
      : fill_(std::move(fill)), clock_(std::move(clock)) {}
  TrackTimeline(const TrackTimeline&) = delete;
  TrackTimeline& operator=(const TrackTimeline&) = delete;

  // `samples` track samples (stored or dropped into the overflow counter)
  // were delivered just now.
  void delivered(std::uint64_t samples);

  // The silence owed since the last delivery, now, in samples: the time
  // since the last delivery or fill, but no more than the track is behind
  // the clock since its first sample. Adds it to the fill counter; 0 when
  // the track never delivered.
  std::uint64_t fill_gap();

  // Silence filled since the previous call, in milliseconds (truncated);
  // none when the track has never delivered a sample.
  std::optional<std::uint64_t> take_filled_ms();

  bool started() const { return started_.load(std::memory_order_relaxed); }

 private:
  const SharedFill fill_;
  const Clock clock_;
  std::atomic<bool> started_{false};
  // Monotonic nanoseconds: when the track's first sample was captured, and
  // up to when its time is accounted for (a delivery or a fill).
  std::atomic<std::int64_t> first_ns_{0};
  std::atomic<std::int64_t> covered_ns_{0};
  // Samples accounted for since the first: delivered and filled.
  std::atomic<std::uint64_t> accounted_{0};
  std::atomic<std::uint64_t> unreported_{0};  // filled since the last take
};

}  // namespace vorn::audio
