/*
 * Tests det_input_size, which fits an image into the detector's input grid, and det_input_tensor,
 * which turns an RGB image into three normalised float planes in blue, green, red order. Tensor
 * values are checked bit for bit.
 */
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
  // The cases fit this rule: scale the long side down to 960 but never up, round each side to the
  // nearest multiple of 32, and use at least 32. For example, 1920 x 1080 scales by 0.5 to 960 x
  // 540, and 540 rounds to 544.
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
  // The tensor is sized by the requested 64 x 32, not by the 40 x 20 image. The colour is uniform,
  // so every pixel in a plane must be equal whatever the resize does.
  ASSERT_EQ(t.size(), 3 * plane);
  // Blue 0, green 0 and red 255 under their own mean and deviation.
  const float p0 = -0x1.0f177ap+1f;  // -2.117904
  const float p1 = -0x1.049248p+1f;  // -2.0357141
  const float p2 = 0x1.51eb86p+1f;   // 2.6400001
  for (std::size_t i = 0; i < plane; ++i) {
    ASSERT_TRUE(same_bits(t[i], p0)) << i;
    ASSERT_TRUE(same_bits(t[plane + i], p1)) << i;
    ASSERT_TRUE(same_bits(t[2 * plane + i], p2)) << i;
  }
}

TEST(DetInputTensor, DividesBy255RatherThanMultiplyingByItsInverse) {
  // Blue 48: (48 / 255 - 0.485) / 0.229 is -0x1.4bc124p+0; multiplied by
  // the float nearest 1/255 instead it would be -0x1.4bc122p+0, a bit off.
  const std::vector<float> t = det_input_tensor(uniform(32, 32, 0, 0, 48), 32, 32);
  // Index 5 lies in the first, blue, plane of 1024 values.
  EXPECT_TRUE(same_bits(t[5], -0x1.4bc124p+0f)) << t[5];
}

}  // namespace
}  // namespace vorn::ocr
