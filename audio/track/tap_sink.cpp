#include "audio/track/tap_sink.h"

#include "audio/track/sample_convert.h"

namespace vorn::audio {

void TapSink::push_frames(const float* data, std::size_t frames, std::uint32_t channels) {
  // Channel mean in 32-bit floats, summed in channel order from 0.
  auto mean_of = [&](std::size_t i) {
    const float* frame = data + i * channels;
    float sum = 0.0f;
    for (std::uint32_t ch = 0; ch < channels; ++ch) sum += frame[ch];
    return to_i16(sum / static_cast<float>(channels));
  };
  resampler.run(frames, mean_of,
                [&](std::int16_t s) { push_or_count(producer, *overflow, s); });
}

}  // namespace vorn::audio
