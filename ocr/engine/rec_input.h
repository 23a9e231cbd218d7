// The recognisers' input: one line crop scaled to height 48 inside its width
// bucket, normalised, the rest of the bucket padded.
//
// All arithmetic is 32-bit float in the written order of operations. The
// input holds its planes in the order blue, green, red.
//
// Threading: pure functions; they only read their arguments and run on any
// thread (the recognition stages call them on the work pool).
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/engine/line_crop.h"

namespace vorn::ocr {

// Input height of both recognisers.
inline constexpr std::uint32_t REC_HEIGHT = 48;

// tw: the width a crop is scaled to at height 48 inside a bucket,
// ceil((width / max(height, 1)) * 48) kept within 1..bucket.
std::uint32_t rec_target_width(const LineCrop& crop, std::uint32_t bucket);

// Recognition input of width `bucket` (>= 1): the crop resized to tw x 48,
// values X / 127.5 - 1 in planes B, G, R; columns tw..bucket-1 stay 0.0. A crop
// without pixels gives all zeros.
std::vector<float> rec_input_tensor(const LineCrop& crop, std::uint32_t bucket);

}  // namespace vorn::ocr
