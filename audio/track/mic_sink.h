// MicSink: turns one interleaved microphone buffer into "mic" ring samples
// (channel 0 only, converted to 16 bits, resampled to 48 kHz).
//
// Threading: the microphone thread builds one MicSink per session and shares
// it behind a lock with the stream's data callback; the callback only tries
// that lock (the lock itself is the microphone thread's, not this type's).
// Whoever holds the lock may call `push_frames` or `resampler.set_ratio`;
// the timeline's resume calls need no lock (track_timeline.h).
//
// Real-time rule: `push_frames` runs inside the input callback. It never
// locks, allocates, waits or does I/O; frame counts vary from call to call;
// samples that do not fit into the ring are dropped and counted.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "audio/base/clock.h"
#include "audio/track/resampler.h"
#include "audio/track/track_ring.h"
#include "audio/track/track_timeline.h"

namespace vorn::audio {

struct MicSink {
  MicSink(RingProducer producer, SharedOverflow overflow, SharedFill fill = make_fill_counter(),
          Clock clock = Clock::monotonic())
      : producer(std::move(producer)),
        overflow(std::move(overflow)),
        timeline(std::move(fill), std::move(clock)) {}

  // Pushes channel 0 of the buffer's whole frames (buffer.size() / channels
  // of them; a trailing partial frame is ignored). `channels` 0 pushes
  // nothing.
  void push_frames(std::span<const std::int8_t> buffer, std::uint32_t channels);
  void push_frames(std::span<const std::uint8_t> buffer, std::uint32_t channels);
  void push_frames(std::span<const std::int16_t> buffer, std::uint32_t channels);
  void push_frames(std::span<const std::uint16_t> buffer, std::uint32_t channels);
  void push_frames(std::span<const std::int32_t> buffer, std::uint32_t channels);
  void push_frames(std::span<const float> buffer, std::uint32_t channels);
  void push_frames(std::span<const double> buffer, std::uint32_t channels);

  // Touched only under the microphone thread's lock.
  RingProducer producer;   // the "mic" ring
  SharedOverflow overflow;  // the "mic" overflow counter
  Resampler resampler;      // ratio 1.0, pos 0.0 at first; lives all session
  TrackTimeline timeline;   // every stream's deliveries; outages filled
};

}  // namespace vorn::audio
