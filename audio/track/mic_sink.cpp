/*
 * Converts microphone buffers in seven sample formats into "mic" ring samples. Each typed overload
 * forwards to one template, which reads channel 0 of each frame, converts it with to_i16,
 * resamples it and pushes it in batches. Only the 16-bit overload has a shortcut, for mono input
 * at ratio 1.0.
 */
#include "audio/track/mic_sink.h"

#include "audio/track/sample_convert.h"

namespace vorn::audio {

namespace {

// Channel 0 of each whole frame, converted, resampled and pushed.
template <class T>
void push_channel0(MicSink& sink, std::span<const T> buffer, std::uint32_t channels) {
  if (channels == 0) return;
  // For example, 1001 samples over 2 channels give 500 frames.
  const std::size_t frames = buffer.size() / channels;
  SampleBatch batch(sink.producer, *sink.overflow);
  sink.resampler.run(
      frames, [&](std::size_t i) { return to_i16(buffer[i * channels]); },
      [&](std::int16_t s) { batch.add(s); });
  batch.flush();
  // Counts output samples at the track rate, stored or dropped, not input frames.
  sink.timeline.delivered(batch.added());
}

}  // namespace

void MicSink::push_frames(std::span<const std::int8_t> b, std::uint32_t c) { push_channel0(*this, b, c); }
void MicSink::push_frames(std::span<const std::uint8_t> b, std::uint32_t c) { push_channel0(*this, b, c); }
void MicSink::push_frames(std::span<const std::uint16_t> b, std::uint32_t c) { push_channel0(*this, b, c); }
void MicSink::push_frames(std::span<const std::int32_t> b, std::uint32_t c) { push_channel0(*this, b, c); }
void MicSink::push_frames(std::span<const float> b, std::uint32_t c) { push_channel0(*this, b, c); }
void MicSink::push_frames(std::span<const double> b, std::uint32_t c) { push_channel0(*this, b, c); }

void MicSink::push_frames(std::span<const std::int16_t> b, std::uint32_t c) {
  // Mono 16-bit at the track's rate is already track audio: straight in.
  if (c == 1 && resampler.pass_through(b.size(), [&](std::size_t i) { return b[i]; })) {
    push_or_count(producer, *overflow, b);
    timeline.delivered(b.size());
    return;
  }
  push_channel0(*this, b, c);
}

}  // namespace vorn::audio
