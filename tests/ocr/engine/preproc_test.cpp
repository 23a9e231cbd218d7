/*
 * Exercises the preprocessing steps that turn a picture into network input: sizing the detection
 * input, measuring ink, building the detection and recognition tensors, triangle resizing with its
 * choice of pass order, and cutting line crops from detection boxes. The local helpers build
 * row-major pictures of three bytes per pixel in R, G, B order, read single pixels back and
 * compare floats bit for bit. As a result, expectations on rounding and float spelling are exact
 * rather than within a tolerance.
 */
#include "ocr/engine/preproc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorn::ocr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends one R, G, B triple per pixel in row-major order; the count w * h is taken in size_t so
// large sizes do not wrap in 32 bits.
RgbImage uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b});
  return img;
}

// R = 10 x, G = 10 y, B = 5: values that bilinear sampling reproduces exactly.
RgbImage ramp(std::uint32_t w, std::uint32_t h) {
  // Bytes stay linear in position only for coordinates up to 25, since 10 * 26 = 260 wraps to 4 in
  // the uint8 cast; tests reading ramp pixels beyond that compare against the same wrapped bytes.
  RgbImage img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 5});
  return img;
}

// The offset (y * width + x) * 3 is computed in size_t; the caller must keep x below width and y
// below height, and gets a copy of the three channel bytes.
Bytes px(const RgbImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

// Compares representations rather than values, so a last-bit difference fails where
// EXPECT_FLOAT_EQ, which allows four ULPs, would pass.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// det_input_size only shrinks: 100 x 50 keeps its scale and rounds to 96 x 64. Each side is then
// rounded to the nearest multiple of 32, with halves going up, and never drops below 32.
TEST(DetInputSize, ScalesTheLongSideAndRoundsToTheGrid) {
  struct Case {
    std::uint32_t w, h, W, H;
  };
  // Traces: 1920 x 1080 scales by 0.5 to 960 x 540, and 540 / 32 = 16.875 rounds to 17, giving
  // 544. 1000 x 10 scales to 960 x 9.6, which rounds to zero and is raised to 32. The last case
  // checks that a huge long side still lands on 960.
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

// The quoted lumas match weights 0.299, 0.587 and 0.114. Yellow gives 0.299 * 255 + 0.587 * 255 =
// 225.9, below 250, so it counts as ink although it looks bright.
TEST(InkRatio, CountsPixelsWithLumaStrictlyBelow250) {
  EXPECT_EQ(ink_ratio(uniform(4, 3, 255, 255, 255)), 0.0f);
  EXPECT_EQ(ink_ratio(uniform(4, 3, 0, 0, 0)), 1.0f);
  // Grey 249 has luma 249.00002 and is ink; grey 250 has exactly 250.0 and is not.
  RgbImage half = uniform(2, 2, 250, 250, 250);
  // The first six bytes are the two pixels of row 0, so two of four pixels become grey 249 and the
  // ratio is exactly 0.5.
  for (std::size_t i = 0; i < 6; ++i) half.pixels[i] = 249;
  EXPECT_EQ(ink_ratio(half), 0.5f);
  EXPECT_EQ(ink_ratio(uniform(1, 1, 255, 255, 0)), 1.0f);      // yellow: luma 225.9
  EXPECT_EQ(ink_ratio(uniform(1, 1, 255, 255, 245)), 0.0f);    // luma 253.9
  // An empty picture gives 0 rather than the result of dividing by a zero pixel count.
  EXPECT_EQ(ink_ratio(RgbImage{}), 0.0f);
}

// The 40 x 20 picture is resized to 64 x 32; being uniform, every element of a plane carries one
// value, which the loop checks in each of the three planes laid out one after another.
TEST(DetInputTensor, PlanesAreBlueGreenRedWithTheirOwnNormalisation) {
  const RgbImage red = uniform(40, 20, 255, 0, 0);
  const std::vector<float> t = det_input_tensor(red, 64, 32);
  const std::size_t plane = 64 * 32;
  ASSERT_EQ(t.size(), 3 * plane);
  // The constants pair with the plane index, not with a colour: plane 0 holds blue yet uses 0.485
  // and 0.229, while plane 2 holds red with 0.406 and 0.225.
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
    // inv is volatile, so it is read as a stored float at run time and mul really multiplies by
    // the rounded reciprocal.
    const float mul = (static_cast<float>(b) * inv - 0.485f) / 0.229f;
    if (!same_bits(div, mul)) v = b;
  }
  // Without such a byte both spellings give the same bits everywhere and the test could not tell
  // them apart, so it stops here.
  ASSERT_GE(v, 0) << "no distinguishing byte";
  const auto b = static_cast<std::uint8_t>(v);
  // The byte goes in the blue channel, which lands in plane 0 with 0.485 and 0.229. The picture
  // already has the 32 x 32 target size, so no resampling changes the byte, and t[5] is column 5
  // of row 0 in that plane.
  const std::vector<float> t = det_input_tensor(uniform(32, 32, 0, 0, b), 32, 32);
  EXPECT_TRUE(same_bits(t[5], (static_cast<float>(b) / 255.0f - 0.485f) / 0.229f));
}

// Resizing to the picture's own size must return the bytes unchanged, even for the non-uniform
// ramp.
TEST(ResizeTriangle, SameSizeIsACopy) {
  const RgbImage img = ramp(7, 5);
  EXPECT_EQ(resize_triangle(img, 7, 5).pixels, img.pixels);
}

// Shrinking, enlarging and a single-row output must all reproduce a constant exactly, which holds
// only if each output pixel's weights add up to one.
TEST(ResizeTriangle, UniformStaysUniformAtAnySize) {
  const RgbImage img = uniform(13, 7, 204, 17, 99);
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{5u, 3u}, std::pair{40u, 29u}, std::pair{13u, 1u}}) {
    EXPECT_EQ(resize_triangle(img, w, h).pixels, uniform(w, h, 204, 17, 99).pixels) << w << " x " << h;
  }
}

// Shrinking 2 to 1 samples once at 0.5, weighting both pixels equally to give 15. For 2 to 4,
// output x samples at (x + 0.5) / 2 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The outer two clamp
// to the edge pixels, and the inner ones blend 10 and 20 to 12.5 and 17.5.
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
  // For 4 x 100000 to 32 x 960, rows first runs a horizontal pass over all 100000 input rows,
  // while columns first runs the vertical pass over only 4 columns before the horizontal one over
  // 960 rows.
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

// The two orders need not give identical bytes, only bytes within one step of each other;
// resize_triangle itself must match exactly the order resize_order picks.
TEST(ResizeTriangle, BothOrdersAgreeWithinOneStep) {
  for (auto [w, h, ow, oh] : {std::array<std::uint32_t, 4>{3, 5000, 32, 960}, std::array<std::uint32_t, 4>{37, 29, 11, 64},
                              std::array<std::uint32_t, 4>{64, 48, 200, 20}}) {
    RgbImage img{w, h, {}};
    // Bytes i * 37 % 251 vary from byte to byte so any difference between the orders shows; the
    // count is taken in size_t.
    for (std::size_t i = 0; i < std::size_t{w} * h * 3; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 37 % 251));
    const RgbImage rows = resize_triangle_in_order(img, ow, oh, ResizeOrder::RowsFirst);
    const RgbImage columns = resize_triangle_in_order(img, ow, oh, ResizeOrder::ColumnsFirst);
    ASSERT_EQ(rows.pixels.size(), columns.pixels.size());
    for (std::size_t i = 0; i < rows.pixels.size(); ++i)
      ASSERT_LE(std::abs(int(rows.pixels[i]) - int(columns.pixels[i])), 1) << w << " x " << h << " byte " << i;
    EXPECT_EQ(resize_triangle(img, ow, oh).pixels,
              resize_order(w, h, ow, oh) == ResizeOrder::RowsFirst ? rows.pixels : columns.pixels);
  }
}

// Builds a box from centre and size with the last two DetBox fields at zero; the crop tests treat
// such a box as aligned with the axes.
DetBox axis_box(float cx, float cy, float w, float h) { return DetBox{cx, cy, w, h, 0.0f, 0.0f}; }

// Centre (4, 3) and size 4 x 2 span x 2 to 6 and y 2 to 4. Sample points shifted by -0.5 fall
// exactly on pixel indices 2 to 5 and 2 to 3, so no blending happens.
TEST(CropLine, AxisAlignedBoxCopiesItsPixels) {
  const RgbImage img = ramp(8, 6);
  // Corners (2, 2) to (6, 4): samples land on pixel centres.
  const LineCrop c = crop_line(axis_box(4.0f, 3.0f, 4.0f, 2.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 4u);
  ASSERT_EQ(c.height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(px(c, x, y), px(img, 2 + x, 2 + y)) << x << "," << y;
}

// sx multiplies x values and sy multiplies y values: centre (2, 6) becomes (4, 3) and size 2 x 4
// becomes 4 x 2, the box of the direct crop.
TEST(CropLine, ScaleFactorsMapDetectionToPicturePixels) {
  const RgbImage img = ramp(8, 6);
  // In detection pixels the box is (1, 4)-(3, 8); sx 2, sy 0.5 make it (2, 2)-(6, 4).
  const LineCrop scaled = crop_line(axis_box(2.0f, 6.0f, 2.0f, 4.0f), 2.0f, 0.5f, img);
  const LineCrop direct = crop_line(axis_box(4.0f, 3.0f, 4.0f, 2.0f), 1.0f, 1.0f, img);
  EXPECT_EQ(scaled.width, direct.width);
  EXPECT_EQ(scaled.height, direct.height);
  EXPECT_EQ(scaled.pixels, direct.pixels);
}

// Centre (1, 0.5) and size 1 x 1 span x 0.5 to 1.5. The one sample at x 1.0 maps to position 0.5,
// weighting 10 and 11 equally, while y maps to row 0.
TEST(CropLine, SamplesBilinearlyAndRoundsHalvesUp) {
  RgbImage img{2, 1, {10, 0, 0, 11, 0, 0}};
  // A box whose single sample sits halfway between the two pixels.
  const LineCrop c = crop_line(axis_box(1.0f, 0.5f, 1.0f, 1.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 1u);
  EXPECT_EQ(px(c, 0, 0)[0], 11);  // 10.5
}

// Width and height zero still give a 1 x 1 crop. On the ramp, the sample at (2.7, 2.2) is R = 10 *
// 2.7 = 27, G = 10 * 2.2 = 22 and B = 5.
TEST(CropLine, CollapsedBoxIsOnePixelAroundItsPoint) {
  const RgbImage img = ramp(8, 6);
  // Sample position (3.2, 2.7) - 0.5: between columns 2, 3 and rows 2, 3.
  const LineCrop c = crop_line(axis_box(3.2f, 2.7f, 0.0f, 0.0f), 1.0f, 1.0f, img);
  ASSERT_EQ(c.width, 1u);
  ASSERT_EQ(c.height, 1u);
  EXPECT_EQ(px(c, 0, 0), (Bytes{27, 22, 5}));
}

// Centre (-10, -7) with size 4 x 2 spans x -12 to -8 and y -8 to -6, so every sample lies outside
// and clamps to pixel (0, 0).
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
  // Centre 4 and width 4 span x 2 to 6 in a picture 4 wide: samples at columns 2 and 3 read those
  // columns, while 4 and 5 clamp to column 3.
  EXPECT_EQ(px(r, 0, 0), px(img, 2, 0));
  EXPECT_EQ(px(r, 1, 0), px(img, 3, 0));
  EXPECT_EQ(px(r, 3, 0), px(img, 3, 0));
}

// A crop turns when its height is at least 1.5 times its width: 10 x 15 turns to 15 x 10, while 10
// x 14 and 20 x 29 (ratio 1.45) do not.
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
  // The turned crop is 3 wide and 2 high. Source row y becomes column 2 - y, so the bottom source
  // row lands in column 0, which makes the turn clockwise.
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_EQ(px(turned, 2 - y, x), px(img, 14 + x, 14 + y)) << x << "," << y;
}

// Two hundred boxes of varied centres and sizes must give the same crops as crop_line applied one
// at a time, in the order of the boxes.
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
  // An empty box list gives an empty result.
  EXPECT_TRUE(extract_line_crops({}, 1.0f, 1.0f, img).empty());
}

// The target width is w * 48 / h, capped at the bucket and raised to at least 1; a zero height
// acts as one.
TEST(RecTargetWidth, KeepsTheAspectAtHeight48WithinTheBucket) {
  struct Case {
    std::uint32_t w, h, tw;
  };
  // 10 x 3 gives 160. 1000 x 10 gives 4800, cut to 320. 0 x 5 rises to 1, and 5 x 0 gives 5 * 48 =
  // 240.
  const std::vector<Case> cases = {{100, 48, 100}, {7, 7, 48},   {10, 3, 160}, {1000, 10, 320},
                                   {0, 5, 1},      {5, 0, 240},  {1, 48, 1},   {321, 48, 320}};
  for (const auto& c : cases)
    EXPECT_EQ(rec_target_width(LineCrop{c.w, c.h, {}}, 320), c.tw) << c.w << " x " << c.h;
}

// The tensor is always three planes of 48 rows by the 320 bucket; columns below the target width
// hold the crop and all others are zero. Red 255 becomes 1 in plane 2, and green and blue 0 become
// -1 in planes 0 and 1.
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

// A 96 x 48 crop fills exactly 96 columns of the 480 bucket. Blue 204 is read in plane 0, green
// 102 at the last filled column 95 of plane 1, and red 51 in row 47 of plane 2, which fixes the
// plane order B, G, R.
TEST(RecInputTensor, ValuesAreBytesOver127Point5MinusOne) {
  const LineCrop crop = uniform(96, 48, 51, 102, 204);
  const std::vector<float> t = rec_input_tensor(crop, 480);
  const std::size_t plane = 48 * 480;
  EXPECT_TRUE(same_bits(t[0], 204.0f / 127.5f - 1.0f));
  EXPECT_TRUE(same_bits(t[plane + 95], 102.0f / 127.5f - 1.0f));
  EXPECT_TRUE(same_bits(t[2 * plane + 47 * 480], 51.0f / 127.5f - 1.0f));
  // Column 96 of row 0 in plane 0 is the first padding element.
  EXPECT_EQ(t[96], 0.0f);
}

// A crop with a zero side keeps the full tensor size rather than giving an empty vector, with
// every element zero.
TEST(RecInputTensor, CropWithoutPixelsGivesZeros) {
  for (auto [w, h] : {std::pair{0u, 7u}, std::pair{5u, 0u}}) {
    const std::vector<float> t = rec_input_tensor(LineCrop{w, h, {}}, 320);
    ASSERT_EQ(t.size(), 3u * 48 * 320);
    for (float v : t) ASSERT_EQ(v, 0.0f);
  }
}

}  // namespace
}  // namespace vorn::ocr
