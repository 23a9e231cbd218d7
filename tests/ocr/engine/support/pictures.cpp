/*
 * Builds small RGB test images and probes them: uniform and ramp append three bytes a pixel in
 * row-major order, which is the layout px indexes as (y * width + x) * 3.
 */
#include "ocr/engine/support/pictures.h"

#include <cstddef>
#include <cstring>

namespace vorn::test {

ocr::RgbImage uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ocr::RgbImage img{w, h, {}};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b});
  return img;
}

ocr::RgbImage ramp(std::uint32_t w, std::uint32_t h) {
  ocr::RgbImage img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 5});
  return img;
}

Bytes px(const ocr::RgbImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace vorn::test
