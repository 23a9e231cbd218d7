/*
 * Tests `to_i16`, which turns each sample format into a signed 16-bit value, and the two sinks
 * that feed a track ring: `MicSink` keeps channel 0 of each frame, and `TapSink` averages all
 * channels of a frame in float. Each sink test builds a ring and a shared overflow counter through
 * `RingFixture`, moves the producer end into a sink, pushes buffers, then drains the consumer end
 * and checks the samples and the drop count. Ratio changes go through the sink's public
 * `resampler`, either before pushing or, in one test, from another thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "audio/track/sample_convert.h"
#include "audio/track/tap_sink.h"
#include "audio/track/mic_sink.h"

namespace vorn::audio {
namespace {

// One input sample paired with the int16 that `to_i16` must give for it.
template <class T>
struct Case {
  T in;
  std::int16_t out;
};

template <class T>
void expect_table(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    // Unary plus promotes int8 and uint8 to int, so a failure prints a number rather than a
    // character.
    EXPECT_EQ(to_i16(c.in), c.out) << "input " << +c.in;
  }
}

TEST(SampleConversion, Signed8ScalesBy256) {
  // Signed 8-bit is scaled by 256, so 127 becomes 32512 and positive full scale never reaches
  // 32767.
  expect_table<std::int8_t>({{-128, -32768}, {127, 32512}, {0, 0}, {-1, -256}});
}

TEST(SampleConversion, Unsigned8IsCentredAt128) {
  // 128 is subtracted before scaling: 127 becomes -1, then -256.
  expect_table<std::uint8_t>({{0, -32768}, {128, 0}, {255, 32512}, {127, -256}});
}

TEST(SampleConversion, Signed16IsUnchanged) {
  expect_table<std::int16_t>({{-32768, -32768}, {32767, 32767}, {0, 0}, {-1, -1}});
}

TEST(SampleConversion, Unsigned16IsCentredAt32768) {
  // 65535 - 32768 = 32767, so the top maps to int16 max exactly.
  expect_table<std::uint16_t>({{0, -32768}, {32768, 0}, {65535, 32767}});
}

TEST(SampleConversion, Signed32KeepsTheUpperHalfRoundingDown) {
  // The expected values are floor division by 65536, as an arithmetic right shift by 16 gives:
  // -65537 floors to -2, while 65535 gives 0.
  expect_table<std::int32_t>({{-1, -1},
                              {65535, 0},
                              {65536, 1},
                              {-65536, -1},
                              {-65537, -2},
                              {std::numeric_limits<std::int32_t>::max(), 32767},
                              {std::numeric_limits<std::int32_t>::min(), -32768}});
}

TEST(SampleConversion, Float32ClampsScalesAndTruncates) {
  // Clamp to [-1, 1], multiply by 32767 and truncate toward zero. So 0.5 gives 16383.5, truncated
  // to 16383, and -1 gives -32767, never -32768. NaN gives silence.
  expect_table<float>({{1.0f, 32767},
                       {-1.0f, -32767},
                       {2.0f, 32767},
                       {-3.0f, -32767},
                       {0.5f, 16383},
                       {-0.5f, -16383},
                       {std::numeric_limits<float>::quiet_NaN(), 0},
                       {std::numeric_limits<float>::infinity(), 32767},
                       {-std::numeric_limits<float>::infinity(), -32767}});
}

TEST(SampleConversion, Float64ClampsScalesAndTruncates) {
  expect_table<double>({{1.0, 32767},
                        {-1.0, -32767},
                        {2.0, 32767},
                        {-3.0, -32767},
                        {0.5, 16383},
                        {std::numeric_limits<double>::quiet_NaN(), 0}});
}

// The product is formed in the input's own precision: for 0x1.0002p-1 the
// float product rounds up to 16384 while the double one truncates to 16383.
TEST(SampleConversion, ScalingUsesTheInputsPrecision) {
  EXPECT_EQ(to_i16(0x1.0002p-1f), 16384);
  EXPECT_EQ(to_i16(0x1.0002p-1), 16383);
}

// Holds both ends of a ring and a fresh overflow counter. Each test moves `ring.producer` into a
// sink, so only `ring.consumer` is used afterwards.
struct RingFixture {
  TrackRingEnds ring;
  SharedOverflow overflow = make_overflow_counter();

  // Small capacities such as 4 let a test fill the ring with a few samples.
  explicit RingFixture(std::size_t capacity = RING_CAPACITY) : ring(make_track_ring(capacity)) {}

  std::vector<std::int16_t> drain() {
    std::vector<std::int16_t> out;
    // Pops until `pop` reports empty, so the result is everything stored since the last drain.
    for (std::int16_t s; ring.consumer.pop(s);) out.push_back(s);
    return out;
  }
};

TEST(MicSink, TakesChannelZeroOfEachWholeFrame) {
  RingFixture f;
  MicSink sink(std::move(f.ring.producer), f.overflow);
  // Interleaved stereo: channel 0 sits at the even indices.
  const std::vector<std::int16_t> stereo = {100, -5, 200, -6, 300, -7};
  sink.push_frames(std::span<const std::int16_t>(stereo), 2);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{100, 200, 300}));
  // Five elements at two channels are two frames; the fifth is ignored.
  const std::vector<std::int16_t> ragged = {1, 2, 3, 4, 5};
  sink.push_frames(std::span<const std::int16_t>(ragged), 2);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{1, 3}));
}

TEST(MicSink, ZeroChannelsPushNothing) {
  RingFixture f;
  MicSink sink(std::move(f.ring.producer), f.overflow);
  const std::vector<float> buffer = {0.5f, 0.5f};
  sink.push_frames(std::span<const float>(buffer), 0);
  EXPECT_TRUE(f.drain().empty());
  EXPECT_EQ(f.overflow->load(), 0u);
}

TEST(MicSink, ConvertsEverySampleType) {
  RingFixture f;
  MicSink sink(std::move(f.ring.producer), f.overflow);
  const std::vector<std::int8_t> i8 = {-128, 9};
  const std::vector<std::uint8_t> u8 = {255, 9};
  const std::vector<std::int16_t> i16 = {-32768, 9};
  const std::vector<std::uint16_t> u16 = {65535, 9};
  const std::vector<std::int32_t> i32 = {65536, 9};
  const std::vector<float> f32 = {0.5f, 9.0f};
  const std::vector<double> f64 = {-1.0, 9.0};
  sink.push_frames(std::span<const std::int8_t>(i8), 2);
  sink.push_frames(std::span<const std::uint8_t>(u8), 2);
  sink.push_frames(std::span<const std::int16_t>(i16), 2);
  sink.push_frames(std::span<const std::uint16_t>(u16), 2);
  sink.push_frames(std::span<const std::int32_t>(i32), 2);
  sink.push_frames(std::span<const float>(f32), 2);
  sink.push_frames(std::span<const double>(f64), 2);
  // Each two-element buffer at two channels is one frame, so only its first element is converted:
  // -128 becomes -32768, 255 becomes 32512, 65536 becomes 1, 0.5f becomes 16383 and -1.0 becomes
  // -32767. The 9s are channel 1 and are dropped.
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{-32768, 32512, -32768, 32767, 1, 16383, -32767}));
}

TEST(MicSink, ResamplesWithItsRatioAcrossBuffers) {
  RingFixture f;
  MicSink sink(std::move(f.ring.producer), f.overflow);
  ASSERT_TRUE(sink.resampler.set_ratio(2.0));
  const std::vector<std::int16_t> first = {0, 100, 200};  // mono
  const std::vector<std::int16_t> second = {10, 20, 30};
  sink.push_frames(std::span<const std::int16_t>(first), 1);
  sink.push_frames(std::span<const std::int16_t>(second), 1);
  // The resampler keeps its state between `push_frames` calls, so the second buffer continues from
  // the first; at this ratio six mono inputs give three outputs.
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{0, 100, 10}));
}

TEST(MicSink, FullRingCountsDropsAndStoresAgainOnceDrained) {
  RingFixture f(4);
  MicSink sink(std::move(f.ring.producer), f.overflow);
  const std::vector<std::int16_t> six = {1, 2, 3, 4, 5, 6};
  // With a capacity of 4, the first four samples are stored and each of the two refused samples
  // adds one to the counter.
  sink.push_frames(std::span<const std::int16_t>(six), 1);
  EXPECT_EQ(f.overflow->load(), 2u);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{1, 2, 3, 4}));
  // Draining frees the ring, so the same split repeats. The counter keeps accumulating to 4; it is
  // not reset.
  sink.push_frames(std::span<const std::int16_t>(six), 1);
  EXPECT_EQ(f.overflow->load(), 4u);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{1, 2, 3, 4}));
}

// Mono buffers at the track's rate take a faster road; it must give what
// the general one gives, sample for sample, and leave the resampler as
// the general one does.
TEST(TapSink, MonoPassThroughConvertsLikeEveryOtherBuffer) {
  std::vector<float> mono;
  for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -3.0f, 0.5f, -0.5f, 0x1.0002p-1f, 1e-40f,
                  std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), 0.99999f, -0.99999f})
    mono.push_back(x);
  // Scaling by 1.2 pushes part of the sine beyond ±1, so clamping is exercised alongside ordinary
  // values.
  for (int i = 0; i < 600; ++i) mono.push_back(std::sin(static_cast<float>(i) * 0.37f) * 1.2f);
  RingFixture f;
  TapSink sink(std::move(f.ring.producer), f.overflow);
  // `TapSink` takes a pointer, a frame count and a channel count, unlike the span that `MicSink`
  // takes.
  sink.push_frames(mono.data(), mono.size(), 1);
  std::vector<std::int16_t> expected;
  for (float x : mono) expected.push_back(to_i16(x));
  EXPECT_EQ(f.drain(), expected);
  // The last frame was carried: a 2:1 ratio now interpolates from it.
  ASSERT_TRUE(sink.resampler.set_ratio(0.5));
  const std::vector<float> next = {0.0f};
  sink.push_frames(next.data(), 1, 1);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{to_i16(mono.back()),
                                                  static_cast<std::int16_t>(to_i16(mono.back()) / 2)}));
}

TEST(MicSink, Mono16BitPassThroughIsTakenAsItIsAndCarriesTheLastFrame) {
  RingFixture f(4);
  MicSink sink(std::move(f.ring.producer), f.overflow);
  const std::vector<std::int16_t> six = {10, 20, 30, 40, 50, 60};
  // Mono 16-bit at the default ratio still counts drops: six into a ring of four gives 2.
  sink.push_frames(std::span<const std::int16_t>(six), 1);
  EXPECT_EQ(f.overflow->load(), 2u);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{10, 20, 30, 40}));
  ASSERT_TRUE(sink.resampler.set_ratio(0.5));
  const std::vector<std::int16_t> one = {0};
  sink.push_frames(std::span<const std::int16_t>(one), 1);
  // The carried frame is 60, the last one pushed, even though the ring refused it. Its midpoint
  // toward 0 is 30.
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{60, 30}));
}

TEST(TapSink, AveragesTheChannelsOfEachFrame) {
  RingFixture f;
  TapSink sink(std::move(f.ring.producer), f.overflow);
  const std::vector<float> stereo = {0.5f, -0.5f, 1.0f, 1.0f, 0.25f, 0.75f, -1.0f, -0.5f};
  sink.push_frames(stereo.data(), 4, 2);
  // Means per frame: (0.5 - 0.5) / 2 = 0; 1.0 gives 32767; (0.25 + 0.75) / 2 = 0.5 gives 16383;
  // -0.75 × 32767 = -24575.25, truncated to -24575.
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{0, 32767, 16383, -24575}));
}

TEST(TapSink, SumsInFloatBeforeDividing) {
  RingFixture f;
  TapSink sink(std::move(f.ring.producer), f.overflow);
  // 1e8 + 1 - 1e8 is 0 in float, so the mean of these three is 0, not 1/3.
  const std::vector<float> three = {1e8f, 1.0f, -1e8f};
  // One frame of three channels.
  sink.push_frames(three.data(), 1, 3);
  // Out-of-range means clamp like any float sample; NaN gives silence.
  const std::vector<float> loud = {3.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
  // Two frames: a mean of 3.0 clamps to 32767, and the mean of NaN and 0 is NaN, which converts to
  // 0.
  sink.push_frames(loud.data(), 2, 2);
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{0, 32767, 0}));
}

TEST(TapSink, ResamplesAndCountsOverflow) {
  RingFixture f(4);
  TapSink sink(std::move(f.ring.producer), f.overflow);
  ASSERT_TRUE(sink.resampler.set_ratio(0.5));
  const std::vector<float> mono = {0.0f, 0.5f, 0.5f};  // 0, 16383, 16383 -> six outputs
  sink.push_frames(mono.data(), 3, 1);
  EXPECT_EQ(f.overflow->load(), 2u);
  // Only the first four of the six outputs fit; 8191 is 16383 / 2 in integer division, a midpoint
  // toward 0.
  EXPECT_EQ(f.drain(), (std::vector<std::int16_t>{0, 0, 0, 8191}));
}

// The tap's supervisor may store a new ratio while the I/O queue converts;
// each buffer then uses the old or the new ratio, never a torn value.
TEST(TapSink, RatioMayChangeWhileBuffersAreConverted) {
  RingFixture f;
  TapSink sink(std::move(f.ring.producer), f.overflow);
  const std::vector<float> constant(2 * 480, 0.5f);  // every frame converts to 16383
  std::atomic<bool> done{false};
  std::thread supervisor([&] {
    // Alternates between the two ratios as fast as it can until `done` is set.
    for (int i = 0; !done.load(); ++i) sink.resampler.set_ratio(i % 2 ? 1.0 : 0.91875);
  });
  std::size_t seen = 0;
  for (int buffer = 0; buffer < 200; ++buffer) {
    // Every frame converts to 16383, so any interpolation between frames is 16383 too. Any other
    // value means a buffer saw an inconsistent ratio.
    sink.push_frames(constant.data(), 480, 2);
    for (std::int16_t s : f.drain()) {
      ASSERT_EQ(s, 16383);
      ++seen;
    }
  }
  done.store(true);
  supervisor.join();
  // The check expects at least one output per input frame at either ratio.
  EXPECT_GE(seen, 200u * 480u);
  // The default capacity of four seconds far exceeds one buffer's output, and the ring is drained
  // after each buffer, so nothing drops.
  EXPECT_EQ(f.overflow->load(), 0u);
}

}  // namespace
}  // namespace vorn::audio
