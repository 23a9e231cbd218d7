// From the decoded picture (ocr/image) to what the two networks consume: the
// ink ratio, the detection input, the upright line crops and the
// recognition input.
//
// All arithmetic is 32-bit float in the written order of operations: sizes
// and thresholds downstream depend on the exact bits. Both network inputs
// hold their planes in the order blue, green, red.
//
// Threading: ink_ratio, det_input_size and det_input_tensor run on the
// request thread. extract_line_crops runs crop_line on the shared oneTBB pool
// and blocks until all crops are cut. crop_line and rec_input_tensor only
// read their arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/engine/geom.h"
#include "ocr/image/image.h"

namespace vorn::ocr {

// Pixels darker than this luma count as ink.
inline constexpr float INK_LUMA_LIMIT = 250.0f;
// Both sides of the detection input are multiples of this.
inline constexpr std::uint32_t DET_SIDE_STEP = 32;
// Input height of both recognisers.
inline constexpr std::uint32_t REC_HEIGHT = 48;

// One upright text-line image; width and height are at least 1.
using LineCrop = RgbImage;

// Share of pixels whose luma (0.299 R + 0.587 G) + 0.114 B is below
// INK_LUMA_LIMIT; 0.0 for an empty picture.
float ink_ratio(const RgbImage& image);

struct DetSize {
  std::uint32_t width = 0;   // W
  std::uint32_t height = 0;  // H
};

// Detection input size: longest side scaled down to at most max_side, each
// side rounded (halves away from zero) to a multiple of DET_SIDE_STEP and at
// least DET_SIDE_STEP.
DetSize det_input_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// The picture resized to W x H (triangle filter) as 3 * H * W floats:
// plane 0 (B / 255 - 0.485) / 0.229, plane 1 (G / 255 - 0.456) / 0.224,
// plane 2 (R / 255 - 0.406) / 0.225. Precondition: image non-empty, W, H >= 1.
std::vector<float> det_input_tensor(const RgbImage& image, std::uint32_t W, std::uint32_t H);

// Cuts one box (detection-input pixels, scaled by sx, sy to picture pixels)
// out of the picture as an upright crop by bilinear sampling with the edge
// pixels repeated outside the picture. A crop at least 1.5 times as high as
// wide is turned 90 degrees clockwise.
// Precondition: image non-empty; box, sx and sy finite.
LineCrop crop_line(const DetBox& box, float sx, float sy, const RgbImage& image);

// crop_line over all boxes in parallel; crop i belongs to box i.
std::vector<LineCrop> extract_line_crops(const std::vector<DetBox>& boxes, float sx, float sy,
                                         const RgbImage& image);

// tw: the width a crop is scaled to at height 48 inside a bucket,
// ceil((width / max(height, 1)) * 48) kept within 1..bucket.
std::uint32_t rec_target_width(const LineCrop& crop, std::uint32_t bucket);

// Recognition input of width `bucket` (>= 1): the crop resized to tw x 48,
// values X / 127.5 - 1 in planes B, G, R; columns tw..bucket-1 stay 0.0. A crop
// without pixels gives all zeros.
std::vector<float> rec_input_tensor(const LineCrop& crop, std::uint32_t bucket);

// Triangle-filter (linear) resize with clamped edges.
// Precondition: image non-empty, width, height >= 1.
RgbImage resize_triangle(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// Which pass resize_triangle runs first: the horizontal one (rows) unless
// the vertical one first (columns) costs less than a quarter as much, as for
// a picture far narrower and far taller than its output. The orders may
// differ by one in a byte.
enum class ResizeOrder { RowsFirst, ColumnsFirst };
ResizeOrder resize_order(std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w, std::uint32_t out_h);
// resize_triangle in the given order, whatever it would choose.
RgbImage resize_triangle_in_order(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                                  ResizeOrder order);

}  // namespace vorn::ocr
