// The BMP header as the room's BMP decoders read it (internal): parsed and
// checked once, before any pixel is decoded.
// Threading: pure functions over the caller's data; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "ocr/image/budget.h"
#include "ocr/image/image.h"

namespace vorn::ocr::decode {

struct BmpInfo {
  std::uint64_t file_size = 0;
  std::uint32_t offset = 0;       // of the pixel data
  std::uint32_t header = 0;       // 12 (OS/2 1.x), 40, 56, 108 or 124
  std::uint32_t width = 0, rows = 0;
  bool top_down = false;
  std::uint32_t bpp = 0, compression = 0;
  std::uint32_t entries = 0;      // palette entries present (pictures of up to 8 bits)
  std::uint8_t palette[256][3] = {};  // R, G, B
  std::uint32_t masks[3] = {};    // R, G, B bits of a 16- or 32-bit pixel
};

// Reads the fields from the first bytes of the file; bytes past the end of a
// short file read as zeros. Checks only the signature.
Result<BmpInfo> parse_bmp_header(std::span<const std::uint8_t> head, std::uint64_t file_size);

// Checks where the pixel data starts (inside the file and past the headers,
// bit-field masks and palette), the palette (no more entries than the bit
// depth allows, entries of 3 bytes after an OS/2 1.x header and 4
// otherwise) and, for 16 bits and for 32 bits with bit fields, the colour
// masks (contiguous bits within the pixel, not all empty; 5-5-5 without bit
// fields), and reads the palette and the masks. `head` holds the file's
// first bytes, at least up to the end of the palette when the file does.
Status check_bmp_layout(BmpInfo& info, std::span<const std::uint8_t> head);

// Decodes run-length encoded pixel data (RLE8: compression 1 at 8 bits,
// RLE4: compression 2 at 4 bits), stored bottom-up, from the file at
// info.offset. Pixels the stream skips (end of line, delta, early end of
// bitmap) take palette entry 0; runs past the right edge are clipped; an
// index past the palette fails. Data that ends before the end-of-bitmap code
// with rows still missing fails as cut off. The stream is read twice: once
// to check it, and only then into the picture, so a file of a few bytes
// claiming a huge picture fails without touching it. Charges the picture.
Result<RgbImage> bmp_rle(const BmpInfo& info, int fd, Budget& budget);

}  // namespace vorn::ocr::decode
