#include "ocr/engine/ink_ratio.h"

#include <cstddef>
#include <cstdint>
#include <functional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace vorn::ocr {

namespace {

// Pieces large enough that a screenshot is one or two of them; a picture of
// hundreds of megabytes spreads over the pool.
constexpr std::size_t kPixelsPerPiece = std::size_t{1} << 20;

std::uint64_t ink_pixels(const std::uint8_t* p, std::size_t begin, std::size_t end) {
  std::uint64_t ink = 0;
  p += begin * 3;
  for (std::size_t i = begin; i < end; ++i, p += 3) {
    float luma = (0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2];
    if (luma < INK_LUMA_LIMIT) ++ink;
  }
  return ink;
}

}  // namespace

float ink_ratio(const RgbImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  if (n == 0) return 0.0f;
  const std::uint8_t* p = image.pixels.data();
  // A count: the pieces' order cannot change it.
  const std::uint64_t ink = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, kPixelsPerPiece), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t sum) {
        return sum + ink_pixels(p, r.begin(), r.end());
      },
      std::plus<std::uint64_t>());
  return static_cast<float>(ink) / static_cast<float>(n);
}

}  // namespace vorn::ocr
