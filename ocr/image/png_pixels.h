// The image data of a PNG (internal to the image room): its IDAT chunks read
// from the file, inflated, unfiltered and converted to 8-bit RGB, the seven
// passes of an interlaced picture included. libpng reads and checks
// everything before the first IDAT chunk (png.cpp); the pixels are decoded
// here because libpng costs tens of nanoseconds per row, which for a picture
// of millions of one-pixel rows is most of the request.
//
// The conversion is libpng's: grey of 1, 2 or 4 bits is spread to 0-255,
// 16-bit samples are scaled with (v * 255 + 32895) >> 16, alpha is dropped
// and transparency ignored, and a palette index must name an entry of the
// palette the file holds. The zlib stream must end with the last row and
// the IDAT data with it; every IDAT chunk's CRC is checked.
//
// Threading: no shared state; one call per decode.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "ocr/image/budget.h"
#include "ocr/image/file_input.h"
#include "ocr/image/image.h"

namespace vorn::ocr::decode {

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 8;       // bits per sample: 1, 2, 4, 8 or 16, as the colour type allows
  int colour = 2;      // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced = false;
  std::vector<std::uint8_t> palette{};  // R, G, B per entry the file holds
};

// Decodes the picture from `file`, which stands at the data of the first
// IDAT chunk, `first_length` bytes long. The header has been checked (by
// libpng) and the picture fits the size rule. The picture and every buffer
// are charged to `budget`; the picture's rows are touched as they are
// decoded. Fails with the reason.
Result<RgbImage> png_pixels(const PngHeader& header, FileReader& file, std::uint32_t first_length, Budget& budget);

// The big-endian 32-bit number at `p`, as PNG stores lengths and CRCs.
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A 16-bit sample scaled to 8 bits as libpng scales it.
inline std::uint8_t png_scale16(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 32895) >> 16); }

}  // namespace vorn::ocr::decode
