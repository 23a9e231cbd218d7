// The one resampler of both network inputs: a separable triangle-filter
// (linear) resize of an RGB picture with clamped edges.
//
// Pure functions: they only read their arguments and may run on any thread.
#pragma once

#include <cstdint>

#include "ocr/image/image.h"

namespace vorn::ocr {

// Triangle-filter (linear) resize with clamped edges.
// Precondition: image non-empty, width, height >= 1.
RgbImage resize_triangle(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// Which pass resize_triangle runs first: the horizontal one (rows) unless
// the vertical one first (columns) costs less than a quarter as much, as for
// a picture far narrower and far taller than its output. The orders may
// differ by one in a byte.
enum class ResizeOrder { RowsFirst, ColumnsFirst };
ResizeOrder resize_order(std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w, std::uint32_t out_h);
// resize_triangle in the given order, whatever it would choose.
RgbImage resize_triangle_in_order(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                                  ResizeOrder order);

}  // namespace vorn::ocr
