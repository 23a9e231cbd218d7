// TapSink: turns one interleaved 32-bit float buffer of the system-audio
// tap into "sys" ring samples (mean of all channels, converted to 16 bits,
// resampled to 48 kHz).
//
// Threading: `push_frames` runs on whatever thread delivers the tap's I/O,
// one buffer at a time and never two at once (the process tap module's
// serial queue, or the sound server connection's event thread on Linux), so
// the sink has no lock. The tap's starter and supervisor set the ratio
// through `resampler.set_ratio` while a buffer may be converting; the ratio
// is an atomic inside `Resampler`, so this is safe. The supervisor calls
// `timeline.fill_to_now` only while no tap runs. The sink stays at one address
// while the tap runs: that address is the frames callback's context.
//
// Real-time rule: `push_frames` never locks, allocates, waits or does I/O;
// samples that do not fit into the ring are dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "audio/base/clock.h"
#include "audio/track/resampler.h"
#include "audio/track/track_ring.h"
#include "audio/track/track_timeline.h"

namespace vorn::audio {

struct TapSink {
  TapSink(RingProducer producer, SharedOverflow overflow, SharedFill fill = make_fill_counter(),
          Clock clock = Clock::monotonic())
      : producer(std::move(producer)),
        overflow(std::move(overflow)),
        timeline(std::move(fill), std::move(clock)) {}
  TapSink(const TapSink&) = delete;
  TapSink& operator=(const TapSink&) = delete;

  // `data` holds frames * channels interleaved floats. Preconditions: data
  // is not null and channels > 0 (the frames callback drops such buffers).
  void push_frames(const float* data, std::size_t frames, std::uint32_t channels);

  // Owned by the tap's I/O queue (resampler ratio: see above).
  RingProducer producer;   // the "sys" ring
  SharedOverflow overflow;  // the "sys" overflow counter
  Resampler resampler;      // ratio 1.0, pos 0.0 at first; survives rebuilds
  TrackTimeline timeline;   // deliveries of every tap; outages filled at rebuilds
};

}  // namespace vorn::audio
