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

TEST(Resampler, HalfRatioInterpolatesAndHoldsTheLastFrame) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(0.5));
  EXPECT_EQ(run(r, {0, 100, 200}), (std::vector<std::int16_t>{0, 50, 100, 150, 200, 200}));
  EXPECT_EQ(r.pos(), 0.0);
}

TEST(Resampler, DoubleRatioCarriesPositionIntoTheNextBuffer) {
  Resampler r;
  ASSERT_TRUE(r.set_ratio(2.0));
  EXPECT_EQ(run(r, {0, 100, 200}), (std::vector<std::int16_t>{0, 200}));
  EXPECT_EQ(r.pos(), 1.0);
  // The next buffer starts at its frame 1.
  EXPECT_EQ(run(r, {10, 20, 30}), (std::vector<std::int16_t>{20}));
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
  EXPECT_EQ(run(r, {-1, 0, 1}), (std::vector<std::int16_t>{-1, 0, 0, 0, 1, 1}));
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
