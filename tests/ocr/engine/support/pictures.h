// Small synthetic pictures and pixel probes for the tests of the engine's
// input stages (resize, ink ratio, detection and recognition inputs, crops).
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/image/image.h"

namespace vorn::test {

using Bytes = std::vector<std::uint8_t>;

// Every pixel (r, g, b).
ocr::RgbImage uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// R = 10 x, G = 10 y, B = 5: values that bilinear sampling reproduces exactly.
ocr::RgbImage ramp(std::uint32_t w, std::uint32_t h);

// The R, G, B bytes of pixel (x, y).
Bytes px(const ocr::RgbImage& img, std::uint32_t x, std::uint32_t y);

// Whether two floats have the same bits (so -0.0 differs from 0.0).
bool same_bits(float a, float b);

}  // namespace vorn::test
