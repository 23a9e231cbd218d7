// The detector's input: the picture's size at detection scale and the
// picture resized to it, normalised.
//
// All arithmetic is 32-bit float in the written order of operations: sizes
// and thresholds downstream depend on the exact bits. The input holds its
// planes in the order blue, green, red.
//
// Threading: pure functions, run on the request thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/image/image.h"

namespace vorn::ocr {

// Both sides of the detection input are multiples of this.
inline constexpr std::uint32_t DET_SIDE_STEP = 32;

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

}  // namespace vorn::ocr
