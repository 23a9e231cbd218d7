/*
 * Scales a line crop to height 48 inside a bucket width and lays it out as three float planes in
 * blue, green, red order. rec_input_tensor takes the scaled width from rec_target_width, resizes
 * with resize_triangle, and leaves padding columns at zero.
 */
#include "ocr/engine/rec_input.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ocr/engine/resize.h"
#include "ocr/engine/saturate.h"

namespace vorn::ocr {

std::uint32_t rec_target_width(const LineCrop& crop, std::uint32_t bucket) {
  const float ratio =
      static_cast<float>(crop.width) / static_cast<float>(std::max<std::uint32_t>(crop.height, 1));
  // Example: a 200x40 crop has ratio 5, so ceil(5 * 48) = 240, which a bucket of 128 caps to 128.
  return std::clamp<std::uint32_t>(saturate_u32(std::ceil(ratio * 48.0f)), 1, std::max<std::uint32_t>(bucket, 1));
}

std::vector<float> rec_input_tensor(const LineCrop& crop, std::uint32_t bucket) {
  const std::uint32_t tw = rec_target_width(crop, bucket);

  const std::size_t plane = static_cast<std::size_t>(REC_HEIGHT) * bucket;
  std::vector<float> out(3 * plane, 0.0f);
  if (crop.width == 0 || crop.height == 0) return out;  // nothing to scale; crop_line never makes these
  const RgbImage line = resize_triangle(crop, tw, REC_HEIGHT);
  for (std::uint32_t y = 0; y < REC_HEIGHT; ++y) {
    const std::uint8_t* p = line.pixels.data() + static_cast<std::size_t>(y) * tw * 3;
    for (std::uint32_t x = 0; x < tw; ++x, p += 3) {
      // Rows are strided by bucket, not tw, so columns tw..bucket-1 keep their initial zero.
      const std::size_t i = static_cast<std::size_t>(y) * bucket + x;
      // Byte 0 maps to -1 and 255 to 1.
      out[i] = static_cast<float>(p[2]) / 127.5f - 1.0f;
      out[plane + i] = static_cast<float>(p[1]) / 127.5f - 1.0f;
      out[2 * plane + i] = static_cast<float>(p[0]) / 127.5f - 1.0f;
    }
  }
  return out;
}

}  // namespace vorn::ocr
