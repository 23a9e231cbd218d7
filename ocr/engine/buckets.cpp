/*
 * Maps crop sizes to one of six fixed recognition widths, then sorts crop indices so crops of one
 * bucket sit together, narrowest first.
 */
#include "ocr/engine/buckets.h"

#include <cmath>
#include <numeric>

#include "ocr/engine/saturate.h"
#include "ocr/engine/sorting.h"

namespace vorn::ocr {

std::uint32_t width_bucket(const LineCrop& crop) { return width_bucket(CropSize{crop.width, crop.height}); }

std::uint32_t width_bucket(CropSize crop) {
  std::uint64_t c = 320;
  if (crop.height != 0) {
    const float ratio = static_cast<float>(crop.width) / static_cast<float>(crop.height);
    // A 400 x 50 crop gives a ratio of 8 and ceil(384) = 384, so it lands in bucket 480.
    const std::uint64_t t = saturate_u64(std::ceil(ratio * 48.0f));
    c = std::max<std::uint64_t>(320, t);
  }
  for (std::uint32_t bucket : WIDTH_BUCKETS) {
    if (c <= bucket) return bucket;
  }
  // Reached only when c exceeds 3200; such crops still get the widest bucket.
  return WIDTH_BUCKETS.back();
}

std::vector<std::size_t> index_sequence(std::size_t n) {
  std::vector<std::size_t> indices(n);
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  return indices;
}

void order_by_width_bucket(std::vector<std::size_t>& indices, const std::vector<CropSize>& sizes) {
  // Strict less-than on the buckets, so indices with equal buckets keep their input order.
  stable_order(indices, [&](std::size_t later, std::size_t earlier) {
    return width_bucket(sizes[later]) < width_bucket(sizes[earlier]);
  });
}

}  // namespace vorn::ocr
