/*
 * Checks the triangle resize through the shared picture helpers. It covers exact copies at the
 * same size, constants kept at any size including extreme aspect ratios, and tent weights traced
 * on two pixels. It also covers the choice between resizing rows or columns first and agreement of
 * both orders within one byte step. resize_triangle must equal, bit for bit, whichever order
 * resize_order selects.
 */
#include "ocr/engine/resize.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "ocr/engine/support/pictures.h"

namespace vorn::ocr {
namespace {

using test::Bytes;
using test::uniform;
using test::ramp;
using test::px;

TEST(ResizeTriangle, SameSizeIsACopy) {
  const RgbImage img = ramp(7, 5);
  EXPECT_EQ(resize_triangle(img, 7, 5).pixels, img.pixels);
}

TEST(ResizeTriangle, UniformStaysUniformAtAnySize) {
  const RgbImage img = uniform(13, 7, 204, 17, 99);
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{5u, 3u}, std::pair{40u, 29u}, std::pair{13u, 1u}}) {
    EXPECT_EQ(resize_triangle(img, w, h).pixels, uniform(w, h, 204, 17, 99).pixels) << w << " x " << h;
  }
}

// For 2 to 4, output x samples at (x + 0.5) / 2 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The
// outer two clamp to the edges, and the inner ones blend 10 and 20 to 12.5 and 17.5.
TEST(ResizeTriangle, WeightsFollowATentFilter) {
  // Two pixels 10 and 20 in every channel.
  RgbImage two{2, 1, {10, 10, 10, 20, 20, 20}};
  // Shrinking to one pixel averages them.
  EXPECT_EQ(resize_triangle(two, 1, 1).pixels, (Bytes{15, 15, 15}));
  // Doubling interpolates at quarter positions; the edges keep their value.
  const RgbImage wide = resize_triangle(two, 4, 1);
  EXPECT_EQ(px(wide, 0, 0)[0], 10);
  EXPECT_EQ(px(wide, 1, 0)[0], 13);  // 12.5, half away from zero
  EXPECT_EQ(px(wide, 2, 0)[0], 18);  // 17.5
  EXPECT_EQ(px(wide, 3, 0)[0], 20);
  // The same along the other axis.
  RgbImage tall{1, 2, {10, 10, 10, 20, 20, 20}};
  const RgbImage high = resize_triangle(tall, 1, 4);
  EXPECT_EQ(high.pixels, (Bytes{10, 10, 10, 13, 13, 13, 18, 18, 18, 20, 20, 20}));
}

// Each output pixel's window spans hundreds of input pixels along the long axis, yet the constant
// must come back exact.
TEST(ResizeTriangle, ExtremeAspectRatioStaysUniform) {
  const RgbImage line = uniform(200000, 1, 3, 130, 250);
  EXPECT_EQ(resize_triangle(line, 960, 32).pixels, uniform(960, 32, 3, 130, 250).pixels);
  const RgbImage column = uniform(1, 200000, 3, 130, 250);
  EXPECT_EQ(resize_triangle(column, 32, 960).pixels, uniform(32, 960, 3, 130, 250).pixels);
}

// The horizontal pass first costs input rows x output width: for a picture
// one pixel wide and millions high that is hundreds of times the other order.

TEST(ResizeTriangle, FarNarrowerAndTallerThanItsOutputResizesColumnsFirst) {
  struct Case {
    std::uint32_t in_w, in_h, out_w, out_h;
    ResizeOrder order;
  };
  // 100 x 10000 is wider than its 32 output columns and 7 x 7 is not taller than its 48 rows, so
  // both stay RowsFirst; ColumnsFirst needs a picture both narrower and far taller than its
  // output.
  const Case cases[] = {
      {1, 17895697, 32, 960, ResizeOrder::ColumnsFirst},
      {4, 100000, 32, 960, ResizeOrder::ColumnsFirst},
      {10000, 17895, 544, 960, ResizeOrder::RowsFirst},     // the same pixel count, ordinary shape
      {1920, 1080, 960, 544, ResizeOrder::RowsFirst},
      {100, 10000, 32, 960, ResizeOrder::RowsFirst},
      {200000, 1, 960, 32, ResizeOrder::RowsFirst},
      {1, 200000, 32, 960, ResizeOrder::ColumnsFirst},
      {20, 29, 34, 48, ResizeOrder::RowsFirst},             // line crops
      {1000, 10, 320, 48, ResizeOrder::RowsFirst},
      {7, 7, 48, 48, ResizeOrder::RowsFirst},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resize_order(c.in_w, c.in_h, c.out_w, c.out_h), c.order)
        << c.in_w << " x " << c.in_h << " -> " << c.out_w << " x " << c.out_h;
}

TEST(ResizeTriangle, BothOrdersAgreeWithinOneStep) {
  // The cases include pictures one or two pixels wide and tens or hundreds of thousands of rows
  // high, and a tiny picture stretched to 3000 rows.
  for (auto [w, h, ow, oh] : {std::array<std::uint32_t, 4>{3, 5000, 32, 960}, std::array<std::uint32_t, 4>{37, 29, 11, 64},
                              std::array<std::uint32_t, 4>{64, 48, 200, 20}, std::array<std::uint32_t, 4>{1, 300001, 32, 960},
                              std::array<std::uint32_t, 4>{2, 70001, 3, 1}, std::array<std::uint32_t, 4>{5, 7, 4, 3000}}) {
    RgbImage img{w, h, {}};
    // Bytes i * 37 % 251 vary from byte to byte so any difference between the orders shows; the
    // count is taken in size_t.
    for (std::size_t i = 0; i < std::size_t{w} * h * 3; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 37 % 251));
    const RgbImage rows = resize_triangle_in_order(img, ow, oh, ResizeOrder::RowsFirst);
    const RgbImage columns = resize_triangle_in_order(img, ow, oh, ResizeOrder::ColumnsFirst);
    ASSERT_EQ(rows.pixels.size(), columns.pixels.size());
    for (std::size_t i = 0; i < rows.pixels.size(); ++i)
      ASSERT_LE(std::abs(int(rows.pixels[i]) - int(columns.pixels[i])), 1) << w << " x " << h << " byte " << i;
    // The conditional selects which order's bytes resize_triangle must reproduce exactly.
    EXPECT_EQ(resize_triangle(img, ow, oh).pixels,
              resize_order(w, h, ow, oh) == ResizeOrder::RowsFirst ? rows.pixels : columns.pixels);
  }
}

}  // namespace
}  // namespace vorn::ocr
