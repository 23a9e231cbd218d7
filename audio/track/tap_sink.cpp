#include "audio/track/tap_sink.h"

#include "audio/track/sample_convert.h"

namespace vorn::audio {

namespace {

// Converts a run of mono samples exactly as `to_i16(float)` does, in a loop
// the compiler can vectorise.
void convert_run(const float* in, std::size_t n, std::int16_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float x = in[i] == in[i] ? in[i] : 0.0f;  // NaN gives silence
    const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(clamped * 32767.0f));
  }
}

}  // namespace

void TapSink::push_frames(const float* data, std::size_t frames, std::uint32_t channels) {
  if (channels == 1 &&
      resampler.pass_through(frames, [&](std::size_t i) { return to_i16(data[i]); })) {
    // Mono at the track's rate: converted a run at a time and pushed whole.
    std::int16_t run[256];
    for (std::size_t at = 0; at < frames;) {
      const std::size_t n = std::min(frames - at, std::size(run));
      convert_run(data + at, n, run);
      push_or_count(producer, *overflow, std::span<const std::int16_t>(run, n));
      at += n;
    }
    timeline.delivered(frames);
    return;
  }
  // Channel mean in 32-bit floats, summed in channel order from 0.
  auto mean_of = [&](std::size_t i) {
    const float* frame = data + i * channels;
    float sum = 0.0f;
    for (std::uint32_t ch = 0; ch < channels; ++ch) sum += frame[ch];
    return to_i16(sum / static_cast<float>(channels));
  };
  SampleBatch batch(producer, *overflow);
  resampler.run(frames, mean_of, [&](std::int16_t s) { batch.add(s); });
  batch.flush();
  timeline.delivered(batch.added());
}

}  // namespace vorn::audio
