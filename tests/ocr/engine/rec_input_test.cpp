/*
 * Checks how a line crop becomes recognition input, using the shared picture helpers. The target
 * width is taken at height 48 within a bucket. The tensor has three planes of 48 rows, as wide as
 * the bucket, with zero padding past the target width, and bytes are mapped by b / 127.5 - 1 into
 * planes ordered blue, green, red.
 */
#include "ocr/engine/rec_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "ocr/engine/support/pictures.h"

namespace vorn::ocr {
namespace {

using test::Bytes;
using test::uniform;
using test::same_bits;

TEST(RecTargetWidth, KeepsTheAspectAtHeight48WithinTheBucket) {
  struct Case {
    std::uint32_t w, h, tw;
  };
  // 1000 x 10 scales to 4800 at height 48 and is cut to the 320 bucket. 0 x 5 rises to the minimum
  // of 1, and 5 x 0 gives 240, as if the height were one.
  const std::vector<Case> cases = {{100, 48, 100}, {7, 7, 48},   {10, 3, 160}, {1000, 10, 320},
                                   {0, 5, 1},      {5, 0, 240},  {1, 48, 1},   {321, 48, 320}};
  for (const auto& c : cases)
    EXPECT_EQ(rec_target_width(LineCrop{c.w, c.h, {}}, 320), c.tw) << c.w << " x " << c.h;
}

TEST(RecInputTensor, RedCropFillsTwColumnsAndZeroPadsTheRest) {
  for (auto [w, h] : {std::pair{100u, 48u}, std::pair{7u, 7u}, std::pair{10u, 3u}, std::pair{1000u, 10u}}) {
    const LineCrop crop = uniform(w, h, 255, 0, 0);
    const std::uint32_t tw = rec_target_width(crop, 320);
    const std::vector<float> t = rec_input_tensor(crop, 320);
    const std::size_t plane = 48 * 320;
    ASSERT_EQ(t.size(), 3 * plane);
    for (std::size_t y = 0; y < 48; ++y)
      for (std::size_t x = 0; x < 320; ++x) {
        const std::size_t i = y * 320 + x;
        const bool inside = x < tw;
        ASSERT_EQ(t[i], inside ? -1.0f : 0.0f) << w << "x" << h << " at " << x << "," << y;
        ASSERT_EQ(t[plane + i], inside ? -1.0f : 0.0f) << w << "x" << h << " at " << x << "," << y;
        ASSERT_EQ(t[2 * plane + i], inside ? 1.0f : 0.0f) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST(RecInputTensor, ValuesAreBytesOver127Point5MinusOne) {
  const LineCrop crop = uniform(96, 48, 51, 102, 204);
  const std::vector<float> t = rec_input_tensor(crop, 480);
  const std::size_t plane = 48 * 480;
  // 204 / 127.5 - 1, 102 / 127.5 - 1 and 51 / 127.5 - 1 in float: 0.6, a
  // float just above -0.2 (not the float nearest -0.2) and -0.6.
  EXPECT_TRUE(same_bits(t[0], 0x1.333334p-1f)) << t[0];
  EXPECT_TRUE(same_bits(t[plane + 95], -0x1.999998p-3f)) << t[plane + 95];
  EXPECT_TRUE(same_bits(t[2 * plane + 47 * 480], -0x1.333334p-1f)) << t[2 * plane + 47 * 480];
  EXPECT_EQ(t[96], 0.0f);
}

// A crop with a zero side still gives the full tensor, with every element zero.
TEST(RecInputTensor, CropWithoutPixelsGivesZeros) {
  for (auto [w, h] : {std::pair{0u, 7u}, std::pair{5u, 0u}}) {
    const std::vector<float> t = rec_input_tensor(LineCrop{w, h, {}}, 320);
    ASSERT_EQ(t.size(), 3u * 48 * 320);
    for (float v : t) ASSERT_EQ(v, 0.0f);
  }
}

}  // namespace
}  // namespace vorn::ocr
