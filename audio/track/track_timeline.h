// TrackTimeline: keeps one live track in step with the clock across capture
// outages. The writer already pads samples the ring had to drop; what it
// cannot see is time in which no stream existed at all (a microphone that
// failed and was reopened, a tap rebuilt after the output device changed or
// the sound server went away). Without a fill each track would simply leave
// its outages out and drift apart from the other and from the meeting.
//
// The sink notes every buffer it delivers. While no stream delivers (the
// old one gone, the new one not yet started) the capture thread calls
// `fill_to_now`: the track is owed silence for the time since its last
// delivery, at most what it is behind the monotonic clock since its first
// sample, and that silence goes to the fill counter that the writer
// drains. Once the new stream has started, `resumed` adds the little time
// its start took, up to its first sample, and tells how much silence was
// put in since the last report. A track that never delivered a sample is
// owed nothing.
//
// Threading: `delivered` runs in the real-time delivery path; the rest on
// the capture thread, `fill_to_now` only while no stream of the track
// delivers. Every field is an atomic, so the two sides never race even
// where the platform gives no ordering of its own, and the capture thread
// needs no lock of the sink's.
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

  // The silence owed from the last delivery (or fill) to now, in samples:
  // added to the fill counter and returned; 0 when the track never
  // delivered. Call only while no stream of the track delivers.
  std::uint64_t fill_to_now();

  // A new stream started after `fill_to_now`: the time from that fill to
  // the stream's first sample (to now, when none has arrived yet) is owed
  // too. Returns the silence put in since the previous call, in
  // milliseconds (truncated); none when the track has never delivered.
  std::optional<std::uint64_t> resumed();

  bool started() const { return started_.load(std::memory_order_acquire); }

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
  std::atomic<std::uint64_t> unreported_{0};  // filled since the last report
  // Between `fill_to_now` and `resumed`: the first delivery of the new
  // stream notes when its first sample was captured.
  enum : int { kSteady, kResuming, kResumedByDelivery };
  std::atomic<int> phase_{kSteady};
  std::atomic<std::int64_t> last_fill_ns_{0};
  std::atomic<std::int64_t> new_first_ns_{0};
  std::atomic<std::uint64_t> accounted_at_fill_{0};

  std::uint64_t owe(std::int64_t until_ns, std::int64_t from_ns, std::uint64_t accounted);
};

}  // namespace vorn::audio
