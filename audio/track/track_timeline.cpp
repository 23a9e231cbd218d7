#include "audio/track/track_timeline.h"

#include <algorithm>

namespace vorn::audio {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

void TrackTimeline::delivered(std::uint64_t samples) {
  if (samples == 0) return;
  const std::int64_t now = clock_.now().count();
  const std::int64_t first_sample = now - ns_of_samples(samples);  // when it was captured
  const std::uint64_t audio = audio_.load(kRelaxed) + samples;
  audio_.store(audio, kRelaxed);
  if (!lead_settled_.load(kRelaxed)) {
    // What the track would lag behind the clock now if its audio so far were
    // all it held; none when it is ahead (a burst from before the start).
    const std::int64_t lag = samples_in_ns(now - origin_ns_) - static_cast<std::int64_t>(audio);
    if (!fill_->lead_ready.load(kRelaxed)) {
      first_at_ns_.store(now, kRelaxed);
      least_lag_.store(lag, kRelaxed);
      fill_->lead_samples.store(static_cast<std::uint64_t>(std::max<std::int64_t>(0, lag)),
                                kRelaxed);
      fill_->lead_ready.store(true, std::memory_order_release);  // with the estimate
    } else if (lag < least_lag_.load(kRelaxed)) {
      least_lag_.store(lag, kRelaxed);
      fill_->lead_samples.store(static_cast<std::uint64_t>(std::max<std::int64_t>(0, lag)),
                                kRelaxed);
    }
    if (now - first_at_ns_.load(kRelaxed) >=
        std::chrono::nanoseconds(LEAD_IN_SETTLE).count())
      settle_lead_in();
  }
  if (phase_.load(kRelaxed) == kResuming) {
    // The new stream's first buffer: published with the phase, so that
    // `resumed` reads the time once it sees the phase.
    new_first_ns_.store(first_sample, kRelaxed);
    int resuming = kResuming;
    phase_.compare_exchange_strong(resuming, kResumedByDelivery, std::memory_order_release,
                                   kRelaxed);
  }
  accounted_.fetch_add(samples, kRelaxed);
  covered_ns_.store(now, kRelaxed);
}

void TrackTimeline::settle_lead_in() {
  if (!started() || lead_settled_.load(kRelaxed)) return;
  // The least lag is what the bound of `owe` would leave of the time before
  // the first audio: the track, lead-in included, never outruns the clock.
  const auto lead =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, least_lag_.load(kRelaxed)));
  accounted_.fetch_add(lead, kRelaxed);
  fill_->lead_samples.store(lead, kRelaxed);
  fill_->lead_settled.store(true, std::memory_order_release);
  lead_settled_.store(true, std::memory_order_release);
}

// Silence for the time from `from_ns` to `until_ns`, but no more than the
// track, with `accounted` samples, is behind the clock at `until_ns`
// (counted from the start).
std::uint64_t TrackTimeline::owe(std::int64_t until_ns, std::int64_t from_ns,
                                 std::uint64_t accounted) {
  const std::int64_t gap = samples_in_ns(until_ns - from_ns);
  const std::int64_t behind =
      samples_in_ns(until_ns - origin_ns_) - static_cast<std::int64_t>(accounted);
  const auto owed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min(gap, behind)));
  if (owed == 0) return 0;
  accounted_.fetch_add(owed, kRelaxed);
  unreported_.fetch_add(owed, kRelaxed);
  fill_->outage.fetch_add(owed, kRelaxed);
  return owed;
}

std::uint64_t TrackTimeline::fill_to_now() {
  const bool after_audio = started();
  outage_after_audio_.store(after_audio, kRelaxed);
  if (!after_audio) return 0;
  settle_lead_in();  // the stream that brought the first audio is gone
  const std::int64_t now = clock_.now().count();
  const std::uint64_t owed = owe(now, covered_ns_.load(kRelaxed), accounted_.load(kRelaxed));
  covered_ns_.store(now, kRelaxed);
  last_fill_ns_.store(now, kRelaxed);
  accounted_at_fill_.store(accounted_.load(kRelaxed), kRelaxed);
  phase_.store(kResuming, kRelaxed);
  return owed;
}

std::optional<std::uint64_t> TrackTimeline::resumed() {
  // Decided by the state before the stream started, not by whether its
  // first buffer happens to be in already.
  if (!outage_after_audio_.load(kRelaxed)) return std::nullopt;
  int resuming = kResuming;
  if (phase_.compare_exchange_strong(resuming, kSteady, std::memory_order_acquire)) {
    // Nothing arrived yet: the stream's audio begins about now.
    const std::int64_t now = clock_.now().count();
    owe(now, last_fill_ns_.load(kRelaxed), accounted_at_fill_.load(kRelaxed));
    // Accounted up to now, unless a buffer arrived meanwhile.
    std::int64_t covered = covered_ns_.load(kRelaxed);
    while (covered < now && !covered_ns_.compare_exchange_weak(covered, now, kRelaxed)) {
    }
  } else if (resuming == kResumedByDelivery) {
    // Its first buffer is in already, and says when its audio began; the
    // silence, put in later, may follow a little of that buffer.
    phase_.store(kSteady, kRelaxed);
    const std::int64_t first = new_first_ns_.load(kRelaxed);
    owe(first, last_fill_ns_.load(kRelaxed), accounted_at_fill_.load(kRelaxed));
  }
  return unreported_.exchange(0, kRelaxed) / (SAMPLE_RATE / 1000);
}

std::optional<std::uint64_t> TrackTimeline::lead_in_ms() const {
  if (!lead_settled_.load(std::memory_order_acquire)) return std::nullopt;
  return fill_->lead_samples.load(kRelaxed) / (SAMPLE_RATE / 1000);
}

}  // namespace vorn::audio
