// The ink ratio of a decoded picture: how much of it is not near-white. The
// verdict's no-box rule reads it.
//
// All arithmetic is 32-bit float in the written order of operations.
// Threading: only reads the picture; counts on the shared oneTBB pool and
// blocks until done.
#pragma once

#include "ocr/image/image.h"

namespace vorn::ocr {

// Pixels darker than this luma count as ink.
inline constexpr float INK_LUMA_LIMIT = 250.0f;

// Share of pixels whose luma (0.299 R + 0.587 G) + 0.114 B is below
// INK_LUMA_LIMIT; 0.0 for an empty picture.
float ink_ratio(const RgbImage& image);

}  // namespace vorn::ocr
