#include "ocr/engine/line_crop.h"

#include <gtest/gtest.h>

#include <vector>

#include "ocr/engine/support/pictures.h"

namespace vorn::ocr {
namespace {

using test::Bytes;
using test::ramp;
using test::px;

DetBox axis_box(float cx, float cy, float w, float h) { return DetBox{cx, cy, w, h, 0.0f, 0.0f}; }

TEST(CropLine, AxisAlignedBoxCopiesItsPixels) {
  const RgbImage img = ramp(8, 6);
  // Corners (2, 2) to (6, 4): samples land on pixel centres.
  const LineCrop c = crop_line(axis_box(4.0f, 3.0f, 4.0f, 2.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 4u);
  ASSERT_EQ(c.height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(px(c, x, y), px(img, 2 + x, 2 + y)) << x << "," << y;
}

TEST(CropLine, ScaleFactorsMapDetectionToPicturePixels) {
  const RgbImage img = ramp(8, 6);
  // In detection pixels the box is (1, 4)-(3, 8); sx 2, sy 0.5 make it (2, 2)-(6, 4).
  const LineCrop scaled = crop_line(axis_box(2.0f, 6.0f, 2.0f, 4.0f), 2.0f, 0.5f, img);
  const LineCrop direct = crop_line(axis_box(4.0f, 3.0f, 4.0f, 2.0f), 1.0f, 1.0f, img);
  EXPECT_EQ(scaled.width, direct.width);
  EXPECT_EQ(scaled.height, direct.height);
  EXPECT_EQ(scaled.pixels, direct.pixels);
}

TEST(CropLine, SamplesBilinearlyAndRoundsHalvesUp) {
  RgbImage img{2, 1, {10, 0, 0, 11, 0, 0}};
  // A box whose single sample sits halfway between the two pixels.
  const LineCrop c = crop_line(axis_box(1.0f, 0.5f, 1.0f, 1.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 1u);
  EXPECT_EQ(px(c, 0, 0)[0], 11);  // 10.5
}

TEST(CropLine, CollapsedBoxIsOnePixelAroundItsPoint) {
  const RgbImage img = ramp(8, 6);
  // Sample position (3.2, 2.7) - 0.5: between columns 2, 3 and rows 2, 3.
  const LineCrop c = crop_line(axis_box(3.2f, 2.7f, 0.0f, 0.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 1u);
  ASSERT_EQ(c.height, 1u);
  EXPECT_EQ(px(c, 0, 0), (Bytes{27, 22, 5}));
}

TEST(CropLine, OutsideThePictureRepeatsItsEdges) {
  const RgbImage img = ramp(4, 4);
  // Entirely left of and above the picture: every sample clamps to (0, 0).
  const LineCrop c = crop_line(axis_box(-10.0f, -7.0f, 4.0f, 2.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 4u);
  ASSERT_EQ(c.height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(px(c, x, y), px(img, 0, 0));
  // Straddling the right edge: columns past it repeat the last one.
  const LineCrop r = crop_line(axis_box(4.0f, 1.0f, 4.0f, 2.0f), 1.0f, 1.0f, img);
  EXPECT_EQ(px(r, 0, 0), px(img, 2, 0));
  EXPECT_EQ(px(r, 1, 0), px(img, 3, 0));
  EXPECT_EQ(px(r, 3, 0), px(img, 3, 0));
}

TEST(CropLine, TallCropsTurnClockwiseFromRatioOneAndAHalf) {
  const RgbImage img = ramp(30, 30);
  struct Case {
    float w, h;
    std::uint32_t out_w, out_h;
  };
  const std::vector<Case> cases = {{2, 3, 3, 2}, {20, 29, 20, 29}, {10, 14, 10, 14}, {10, 15, 15, 10}, {3, 2, 3, 2}};
  for (const auto& c : cases) {
    const LineCrop crop = crop_line(axis_box(15.0f, 15.0f, c.w, c.h), 1.0f, 1.0f, img);
    EXPECT_EQ(crop.width, c.out_w) << c.w << " x " << c.h;
    EXPECT_EQ(crop.height, c.out_h) << c.w << " x " << c.h;
  }
  // 2 x 3 crop of columns 14-15, rows 13.5-16.5 (sampled at rows 14, 15, 16):
  // its pixel (x, y) lands at (2 - y, x).
  const LineCrop turned = crop_line(axis_box(15.0f, 15.5f, 2.0f, 3.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(turned.width, 3u);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_EQ(px(turned, 2 - y, x), px(img, 14 + x, 14 + y)) << x << "," << y;
}

// The size is known before the cut: every kind of box, turned, scaled,
// tilted or collapsed, gets exactly the size crop_line then cuts.
TEST(CropLine, CropSizeIsTheSizeOfTheCut) {
  const RgbImage img = ramp(40, 40);
  const std::vector<std::pair<DetBox, std::pair<float, float>>> cases = {
      {axis_box(4.0f, 3.0f, 4.0f, 2.0f), {1.0f, 1.0f}},   {axis_box(2.0f, 6.0f, 2.0f, 4.0f), {2.0f, 0.5f}},
      {axis_box(15.0f, 15.0f, 10.0f, 15.0f), {1.0f, 1.0f}}, {axis_box(15.0f, 15.0f, 10.0f, 14.0f), {1.0f, 1.0f}},
      {axis_box(3.2f, 2.7f, 0.0f, 0.0f), {1.0f, 1.0f}},   {DetBox{20.0f, 20.0f, 17.3f, 5.6f, 0.4f, 0.9f}, {1.0f, 1.0f}},
      {DetBox{20.0f, 20.0f, 5.5f, 19.2f, -1.1f, 0.9f}, {1.7f, 0.6f}}, {axis_box(1e6f, -3.0f, 12.5f, 2.5f), {3.0f, 3.0f}},
  };
  for (const auto& [box, scale] : cases) {
    const CropSize size = crop_size(box, scale.first, scale.second);
    const LineCrop crop = crop_line(box, scale.first, scale.second, img);
    EXPECT_EQ(size.width, crop.width) << box.w << " x " << box.h << " at " << box.angle;
    EXPECT_EQ(size.height, crop.height) << box.w << " x " << box.h << " at " << box.angle;
  }
}

TEST(ExtractLineCrops, OneCropPerBoxInBoxOrder) {
  const RgbImage img = ramp(25, 25);
  std::vector<DetBox> boxes;
  for (int i = 0; i < 200; ++i)
    boxes.push_back(axis_box(2.0f + static_cast<float>(i % 20), 3.0f + static_cast<float>(i % 17),
                             1.0f + static_cast<float>(i % 9), 1.0f + static_cast<float>(i % 5)));
  const std::vector<LineCrop> crops = extract_line_crops(boxes, 1.0f, 1.0f, img);
  ASSERT_EQ(crops.size(), boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const LineCrop one = crop_line(boxes[i], 1.0f, 1.0f, img);
    EXPECT_EQ(crops[i].width, one.width) << i;
    EXPECT_EQ(crops[i].height, one.height) << i;
    EXPECT_EQ(crops[i].pixels, one.pixels) << i;
  }
  EXPECT_TRUE(extract_line_crops({}, 1.0f, 1.0f, img).empty());
}

}  // namespace
}  // namespace vorn::ocr
