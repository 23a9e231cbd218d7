#include "ocr/engine/ink_ratio.h"

#include <cstddef>
#include <cstdint>

namespace vorn::ocr {

float ink_ratio(const RgbImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  if (n == 0) return 0.0f;
  const std::uint8_t* p = image.pixels.data();
  std::uint64_t ink = 0;
  for (std::size_t i = 0; i < n; ++i, p += 3) {
    float luma = (0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2];
    if (luma < INK_LUMA_LIMIT) ++ink;
  }
  return static_cast<float>(ink) / static_cast<float>(n);
}

}  // namespace vorn::ocr
