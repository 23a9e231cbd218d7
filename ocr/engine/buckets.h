// Width classes of line recognition: every crop is recognised at one of six
// input widths, so a batch of lines shares one plan of one fixed size.
//
// Pure functions: safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocr/engine/line_crop.h"

namespace vorn::ocr {

inline constexpr std::array<std::uint32_t, 6> WIDTH_BUCKETS = {320, 480, 640, 960, 1600, 3200};

// The smallest bucket that holds the crop at height 48:
// c = max(320, ceil((width / height) * 48)) in 32-bit floats (320 for a crop
// of height 0), and 3200 for anything wider than 1600.
std::uint32_t width_bucket(const LineCrop& crop);
// The same for a crop of this size.
std::uint32_t width_bucket(CropSize size);

// 0, 1, ..., n - 1.
std::vector<std::size_t> index_sequence(std::size_t n);

// Stable sort of crop indices by the bucket of their crops' sizes,
// ascending: insertion up to 20 indices, merge sort above.
void order_by_width_bucket(std::vector<std::size_t>& indices, const std::vector<CropSize>& sizes);

}  // namespace vorn::ocr
