#include "audio/track/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vorn::audio {
namespace {

// Runs one buffer through the resampler and returns what it pushed.
std::vector<std::int16_t> run(Resampler& r, const std::vector<std::int16_t>& in) {
  std::vector<std::int16_t> out;
  r.run(in.size(), [&](std::size_t i) { return in.at(i); },
        [&](std::int16_t s) { out.push_back(s); });
  return out;
}

TEST(Resampler, StartsAsPassThroughAtPositionZero) {
  Resampler r;
  EXPECT_EQ(r.ratio(), 1.0);
  EXPECT_EQ(r.pos(), 0.0);
  EXPECT_EQ(run(r, {3, -4, 5}), (std::vector<std::int16_t>{3, -4, 5}));
  EXPECT_EQ(r.pos(), 0.0);
}

TEST(Resampler, HalfRatioInterpolatesOneFrameBehindAcrossBuffers) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(0.5));
  // The first buffer's frame 0 stands in for the frame before it.
  EXPECT_EQ(run(r, {0, 100, 200}), (std::vector<std::int16_t>{0, 0, 0, 50, 100, 150}));
  EXPECT_EQ(r.pos(), 0.0);
  // The step from the last frame to the next buffer's first is interpolated.
  EXPECT_EQ(run(r, {300}), (std::vector<std::int16_t>{200, 250}));
}

TEST(Resampler, DoubleRatioCarriesPositionIntoTheNextBuffer) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(2.0));
  EXPECT_EQ(run(r, {0, 100, 200}), (std::vector<std::int16_t>{0, 100}));
  EXPECT_EQ(r.pos(), 1.0);
  // The next buffer starts at its frame 1.
  EXPECT_EQ(run(r, {10, 20, 30}), (std::vector<std::int16_t>{10}));
  EXPECT_EQ(r.pos(), 0.0);
}

TEST(Resampler, BufferShorterThanPositionOnlyAdvances) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(2.0));
  ASSERT_EQ(run(r, {0, 100, 200}).size(), 2u);
  ASSERT_EQ(r.pos(), 1.0);
  EXPECT_TRUE(run(r, {7}).empty());
  EXPECT_EQ(r.pos(), 0.0);
}

TEST(Resampler, EmptyBufferChangesNothing) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(0.75));
  ASSERT_EQ(run(r, {0, 100}).size(), 3u);  // positions 0, 0.75, 1.5
  const double pos = r.pos();
  ASSERT_NE(pos, 0.0);
  EXPECT_TRUE(run(r, {}).empty());
  EXPECT_EQ(r.pos(), pos);
}

TEST(Resampler, PassThroughLeavesACarriedPositionAlone) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(2.0));
  ASSERT_EQ(run(r, {0, 100, 200}).size(), 2u);
  ASSERT_TRUE(r.set_ratio(1.0));
  EXPECT_EQ(run(r, {1, 2}), (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(r.pos(), 1.0);
}

TEST(Resampler, InterpolationTruncatesTowardZero) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(0.5));
  // Midpoints -0.5 and 0.5 both truncate to 0.
  EXPECT_EQ(run(r, {-1, 0, 1}), (std::vector<std::int16_t>{-1, -1, -1, 0, 0, 0}));
}

// A 1 kHz tone at 44.1 kHz, as a device delivering 10 ms buffers sends it,
// must come out as if converted in one piece, and clean.
TEST(Resampler, OutputDoesNotDependOnTheBufferSize) {
  constexpr double kRate = 44100.0;
  constexpr std::size_t kFrames = 44100;
  std::vector<std::int16_t> tone(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i)
    tone[i] = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2 * M_PI * 1000.0 * i / kRate)));

  Resampler whole;
  ASSERT_TRUE(whole.set_ratio(kRate / 48000.0));
  const std::vector<std::int16_t> expected = run(whole, tone);

  Resampler pieces;
  ASSERT_TRUE(pieces.set_ratio(kRate / 48000.0));
  std::vector<std::int16_t> got;
  std::size_t calls_with_output = 0;
  for (std::size_t at = 0; at < kFrames; at += 441) {
    std::vector<std::int16_t> buffer(tone.begin() + at, tone.begin() + at + 441);
    const auto out = run(pieces, buffer);
    calls_with_output += out.empty() ? 0 : 1;
    got.insert(got.end(), out.begin(), out.end());
  }
  ASSERT_EQ(calls_with_output, kFrames / 441);
  EXPECT_EQ(got.size(), 48000u);  // one second in, one second out
  EXPECT_EQ(got, expected);

  // Against the ideal tone, one input frame late.
  double signal = 0.0, noise = 0.0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double ideal = 16000.0 * std::sin(2 * M_PI * 1000.0 * (k * kRate / 48000.0 - 1.0) / kRate);
    signal += ideal * ideal;
    noise += (got[k] - ideal) * (got[k] - ideal);
  }
  const double snr_db = 10.0 * std::log10(signal / noise);
  EXPECT_GE(snr_db, 50.0);
  std::printf("1 kHz at 44.1 kHz in 441-frame buffers: SNR %.1f dB\n", snr_db);
}

TEST(Resampler, SetRatioIgnoresChangesBelowTheEpsilon) {
  Resampler r;
  EXPECT_FALSE(r.set_ratio(std::nextafter(1.0, 0.0)));  // 2^-53 away
  EXPECT_EQ(r.ratio(), 1.0);
  EXPECT_FALSE(r.set_ratio(1.0));
  EXPECT_TRUE(r.set_ratio(1.0 + RATIO_EPSILON));
  EXPECT_TRUE(r.set_ratio(44100.0 / 48000.0));
  EXPECT_EQ(r.ratio(), 0.91875);
  EXPECT_FALSE(r.set_ratio(44100.0 / 48000.0));
}

TEST(Resampler, SetRatioKeepsThePosition) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(2.0));
  ASSERT_EQ(run(r, {0, 100, 200}).size(), 2u);
  ASSERT_TRUE(r.set_ratio(0.5));
  EXPECT_EQ(r.pos(), 1.0);
}

// A ratio that does not advance the position would spin in the callback.
TEST(Resampler, SetRatioRefusesRatiosThatCannotAdvance) {
  Resampler r;
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(r.set_ratio(bad)) << bad;
    EXPECT_EQ(r.ratio(), 1.0);
  }
}

}  // namespace
}  // namespace vorn::audio
