/*
 * Computes the detector's input size and builds its normalised three-plane tensor at that size.
 */
#include "ocr/engine/det_input.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ocr/engine/resize.h"
#include "ocr/engine/saturate.h"

namespace vorn::ocr {

DetSize det_input_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const float m = static_cast<float>(std::max(width, height));
  const float limit = static_cast<float>(max_side);
  const float s = m > limit ? limit / m : 1.0f;
  auto side = [s](std::uint32_t v) {
    // A 1920 x 1080 picture at max_side 960 has s = 0.5, giving 960 / 32 = 30 steps and 540 / 32 =
    // 16.875, which rounds to 17, so the input is 960 x 544.
    std::uint32_t steps = saturate_u32(std::round((static_cast<float>(v) * s) * 0.03125f));
    // A side that rounds to 0 steps, such as 10 pixels, still gets 32.
    return std::max(DET_SIDE_STEP * steps, DET_SIDE_STEP);
  };
  return DetSize{side(width), side(height)};
}

std::vector<float> det_input_tensor(const RgbImage& image, std::uint32_t W, std::uint32_t H) {
  const RgbImage small = resize_triangle(image, W, H);
  const std::size_t plane = static_cast<std::size_t>(W) * H;
  std::vector<float> out(3 * plane);
  const std::uint8_t* p = small.pixels.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3) {
    // Division by 255, not a multiplication: the values must match bit for bit.
    out[i] = (static_cast<float>(p[2]) / 255.0f - 0.485f) / 0.229f;
    out[plane + i] = (static_cast<float>(p[1]) / 255.0f - 0.456f) / 0.224f;
    out[2 * plane + i] = (static_cast<float>(p[0]) / 255.0f - 0.406f) / 0.225f;
  }
  return out;
}

}  // namespace vorn::ocr
