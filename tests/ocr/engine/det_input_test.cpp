#include "ocr/engine/det_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "ocr/engine/support/pictures.h"

namespace vorn::ocr {
namespace {

using test::uniform;
using test::same_bits;

TEST(DetInputSize, ScalesTheLongSideAndRoundsToTheGrid) {
  struct Case {
    std::uint32_t w, h, W, H;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 960, 544}, {2000, 1000, 960, 480}, {3000, 4000, 736, 960},  // 22.5 rounds up
      {961, 961, 960, 960},   {100, 50, 96, 64},      {48, 48, 64, 64},        // 1.5 rounds up
      {16, 16, 32, 32},       {15, 15, 32, 32},       {1, 1, 32, 32},
      {1000, 10, 960, 32},    {960, 960, 960, 960},   {4000000000u, 1, 960, 32},
  };
  for (const auto& c : cases) {
    DetSize s = det_input_size(c.w, c.h, 960);
    EXPECT_EQ(s.width, c.W) << c.w << " x " << c.h;
    EXPECT_EQ(s.height, c.H) << c.w << " x " << c.h;
  }
}

TEST(DetInputTensor, PlanesAreBlueGreenRedWithTheirOwnNormalisation) {
  const RgbImage red = uniform(40, 20, 255, 0, 0);
  const std::vector<float> t = det_input_tensor(red, 64, 32);
  const std::size_t plane = 64 * 32;
  ASSERT_EQ(t.size(), 3 * plane);
  const float p0 = (0.0f / 255.0f - 0.485f) / 0.229f;
  const float p1 = (0.0f / 255.0f - 0.456f) / 0.224f;
  const float p2 = (255.0f / 255.0f - 0.406f) / 0.225f;
  for (std::size_t i = 0; i < plane; ++i) {
    ASSERT_TRUE(same_bits(t[i], p0)) << i;
    ASSERT_TRUE(same_bits(t[plane + i], p1)) << i;
    ASSERT_TRUE(same_bits(t[2 * plane + i], p2)) << i;
  }
}

TEST(DetInputTensor, DividesBy255RatherThanMultiplyingByItsInverse) {
  // Find a byte where the two spellings differ in the last bit, then check
  // the tensor follows the division.
  volatile float inv = 1.0f / 255.0f;
  int v = -1;
  for (int b = 0; b < 256 && v < 0; ++b) {
    const float div = (static_cast<float>(b) / 255.0f - 0.485f) / 0.229f;
    const float mul = (static_cast<float>(b) * inv - 0.485f) / 0.229f;
    if (!same_bits(div, mul)) v = b;
  }
  ASSERT_GE(v, 0) << "no distinguishing byte";
  const auto b = static_cast<std::uint8_t>(v);
  const std::vector<float> t = det_input_tensor(uniform(32, 32, 0, 0, b), 32, 32);
  EXPECT_TRUE(same_bits(t[5], (static_cast<float>(b) / 255.0f - 0.485f) / 0.229f));
}

}  // namespace
}  // namespace vorn::ocr
