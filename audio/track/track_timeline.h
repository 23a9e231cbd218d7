// TrackTimeline: keeps one live track in step with the clock from the
// session's start on. The writer already pads samples the ring had to
// drop; what it cannot see is time in which no stream delivered at all: a
// microphone or tap whose first audio came late (the device missing or
// failing at the start, a sound server still coming up), and outages
// between two streams (a microphone that failed and was reopened, a tap
// rebuilt after the output device changed or the sound server went away).
// Without a fill each track would leave that time out and drift apart from
// the other and from the meeting.
//
// The timeline starts at its construction: the sink is made as the session
// starts its capture. The sink notes every buffer it delivers. From the
// track's first buffer on, the time from the start to its first audio is
// the lead-in, for the writer to put in front of the track (track_ring.h);
// a track that never delivers gets nothing. The lead-in is the least the
// track lags behind the clock in its first 500 ms of deliveries: a server
// that hands over several pieces at one wake-up (or a first buffer held up
// on its way) would make the lag of the first piece alone too large. It
// settles at the first delivery after that, or when the stream is gone.
// While no stream delivers (the old one gone, the new one not yet started)
// the capture thread calls `fill_to_now`: a track that has delivered is
// owed silence for the time since its last delivery, and that silence goes
// to the outage counter that the writer drains. Once the new stream has
// started, `resumed` adds the little time its start took, up to its first
// sample, and tells how much silence was put in since the last report.
//
// Every fill, the lead-in included, is bounded the same way: the track,
// audio and silence together, never holds more than the monotonic clock
// since the start, so a track that delivered ahead of the clock (a burst)
// gets less or nothing. Small gaps are filled like large ones.
//
// Threading: `delivered` runs in the real-time delivery path, one buffer at
// a time; the rest on the capture thread, `fill_to_now` only while no
// stream of the track delivers. Every field is an atomic, so the two sides
// never race even where the platform gives no ordering of its own, and the
// capture thread needs no lock of the sink's.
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

// How long after the first audio the lead-in may still shrink: twice the
// largest piece a stream asks for, so a wake-up that brought several
// pieces at once, or a first buffer held up on a busy machine, has been
// followed by others in step with the clock.
inline constexpr std::chrono::milliseconds LEAD_IN_SETTLE{500};

class TrackTimeline {
 public:
  // The session's start is now, by `clock`.
  explicit TrackTimeline(SharedFill fill, Clock clock = Clock::monotonic())
      : fill_(std::move(fill)), clock_(std::move(clock)), origin_ns_(clock_.now().count()) {
    fill_->origin_ns.store(origin_ns_, std::memory_order_relaxed);
  }
  TrackTimeline(const TrackTimeline&) = delete;
  TrackTimeline& operator=(const TrackTimeline&) = delete;

  // `samples` track samples (stored or dropped into the overflow counter)
  // were delivered just now. Publishes the lead-in's estimate from the
  // first such call on, and settles it LEAD_IN_SETTLE after that.
  void delivered(std::uint64_t samples);

  // Settles the lead-in with the estimate so far, once the track has
  // delivered. Call only while no stream of the track delivers.
  void settle_lead_in();

  // The silence owed from the last delivery (or fill) to now, in samples:
  // added to the outage counter and returned; 0 when the track never
  // delivered (its lead-in comes with its first audio). Settles the
  // lead-in first. Call only while no stream of the track delivers.
  std::uint64_t fill_to_now();

  // A new stream started after `fill_to_now`: the time from that fill to
  // the stream's first sample (to now, when none has arrived yet) is owed
  // too. Returns the silence put in since the previous call, in
  // milliseconds (truncated); none when the track had not delivered when
  // the outage's fill began: the new stream's first audio is the track's
  // first, and its lead-in is `lead_in_ms`.
  std::optional<std::uint64_t> resumed();

  // The lead-in in milliseconds (truncated), once it has settled; none
  // before.
  std::optional<std::uint64_t> lead_in_ms() const;

  // The first audio arrived.
  bool started() const { return fill_->lead_ready.load(std::memory_order_acquire); }

 private:
  const SharedFill fill_;
  const Clock clock_;
  const std::int64_t origin_ns_;  // monotonic nanoseconds: the session's start
  // The lead-in while it settles: when the first audio arrived, the audio
  // delivered since, and the least lag behind the clock seen, in samples.
  std::atomic<std::int64_t> first_at_ns_{0};
  std::atomic<std::uint64_t> audio_{0};
  std::atomic<std::int64_t> least_lag_{0};
  // Mirrors `fill_->lead_settled`: `delivered` checks it every buffer, and
  // the fill's line is written by the writer every cycle.
  std::atomic<bool> lead_settled_{false};
  // Up to when the track's time is accounted for (a delivery or a fill).
  std::atomic<std::int64_t> covered_ns_{0};
  // Samples accounted for since the start: lead-in, delivered and filled.
  std::atomic<std::uint64_t> accounted_{0};
  std::atomic<std::uint64_t> unreported_{0};  // filled since the last report
  // Between `fill_to_now` and `resumed`: the first delivery of the new
  // stream notes when its first sample was captured.
  enum : int { kSteady, kResuming, kResumedByDelivery };
  std::atomic<int> phase_{kSteady};
  std::atomic<bool> outage_after_audio_{false};  // the track had delivered at the last fill
  std::atomic<std::int64_t> last_fill_ns_{0};
  std::atomic<std::int64_t> new_first_ns_{0};
  std::atomic<std::uint64_t> accounted_at_fill_{0};

  std::uint64_t owe(std::int64_t until_ns, std::int64_t from_ns, std::uint64_t accounted);
};

}  // namespace vorn::audio
