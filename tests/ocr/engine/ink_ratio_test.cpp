#include "ocr/engine/ink_ratio.h"

#include <gtest/gtest.h>

#include <vector>

#include "ocr/engine/support/pictures.h"

namespace vorn::ocr {
namespace {

using test::uniform;

TEST(InkRatio, CountsPixelsWithLumaStrictlyBelow250) {
  EXPECT_EQ(ink_ratio(uniform(4, 3, 255, 255, 255)), 0.0f);
  EXPECT_EQ(ink_ratio(uniform(4, 3, 0, 0, 0)), 1.0f);
  // Grey 249 has luma 249.00002 and is ink; grey 250 has exactly 250.0 and is not.
  RgbImage half = uniform(2, 2, 250, 250, 250);
  for (std::size_t i = 0; i < 6; ++i) half.pixels[i] = 249;
  EXPECT_EQ(ink_ratio(half), 0.5f);
  EXPECT_EQ(ink_ratio(uniform(1, 1, 255, 255, 0)), 1.0f);      // yellow: luma 225.9
  EXPECT_EQ(ink_ratio(uniform(1, 1, 255, 255, 245)), 0.0f);    // luma 253.9
  EXPECT_EQ(ink_ratio(RgbImage{}), 0.0f);
}

}  // namespace
}  // namespace vorn::ocr
