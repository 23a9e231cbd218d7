#include "audio/track/track_timeline.h"

#include <algorithm>

namespace vorn::audio {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Whole track samples in `ns` nanoseconds (48 per millisecond), 0 for none.
std::int64_t samples_in(std::int64_t ns) {
  return ns <= 0 ? 0 : ns / 125000 * 6 + ns % 125000 * 6 / 125000;
}

std::int64_t ns_of(std::uint64_t samples) {
  return static_cast<std::int64_t>(samples / 6 * 125000 + samples % 6 * 125000 / 6);
}

}  // namespace

void TrackTimeline::delivered(std::uint64_t samples) {
  if (samples == 0) return;
  const std::int64_t now = clock_.now().count();
  if (!started_.load(kRelaxed)) {
    // The buffer's first sample was captured its length before now.
    first_ns_.store(now - ns_of(samples), kRelaxed);
    started_.store(true, kRelaxed);
  }
  accounted_.fetch_add(samples, kRelaxed);
  covered_ns_.store(now, kRelaxed);
}

std::uint64_t TrackTimeline::fill_gap() {
  if (!started_.load(kRelaxed)) return 0;
  const std::int64_t now = clock_.now().count();
  const std::int64_t outage = samples_in(now - covered_ns_.load(kRelaxed));
  const std::int64_t behind =
      samples_in(now - first_ns_.load(kRelaxed)) - static_cast<std::int64_t>(accounted_.load(kRelaxed));
  const auto owed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min(outage, behind)));
  covered_ns_.store(now, kRelaxed);
  if (owed == 0) return 0;
  accounted_.fetch_add(owed, kRelaxed);
  unreported_.fetch_add(owed, kRelaxed);
  fill_->fetch_add(owed, kRelaxed);
  return owed;
}

std::optional<std::uint64_t> TrackTimeline::take_filled_ms() {
  if (!started_.load(kRelaxed)) return std::nullopt;
  return unreported_.exchange(0, kRelaxed) / (SAMPLE_RATE / 1000);
}

}  // namespace vorn::audio
