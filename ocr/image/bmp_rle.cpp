// Run-length encoded BMP (RLE8 and RLE4), which the stb reader refuses.
// The stream is a series of byte pairs: a count and a value (a run), or a
// zero and an escape: 0 end of line, 1 end of bitmap, 2 delta (dx, dy
// follow), 3..255 that many literal pixels padded to an even byte count.
// Rows run bottom-up. Bytes come in order from the reader; one that is not
// there ends the decode as cut off.
#include <cstring>

#include "ocr/image/bmp_format.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

struct Canvas {
  RgbImage* out;
  const BmpInfo* info;
  std::uint32_t x = 0, y = 0;  // y counts rows from the bottom
  bool bad_index = false;

  bool done() const { return y >= out->height; }
  void put(std::uint32_t index) {
    if (x < out->width && !done()) {
      if (index >= info->entries) bad_index = true;
      std::uint8_t* p = out->pixels.data() + (std::size_t{out->height - 1 - y} * out->width + x) * 3;
      std::memcpy(p, info->palette[index & 0xFF], 3);
    }
    ++x;  // past the right edge the pixel is clipped
  }
};

}  // namespace

Result<RgbImage> bmp_rle(const BmpInfo& info, FileReader& data) {
  const bool rle8 = info.compression == 1;
  RgbImage out;
  out.width = info.width;
  out.height = info.rows;
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  // Every pixel starts as entry 0: one row by pixels, the others copied whole.
  const std::size_t row = std::size_t{out.width} * 3;
  for (std::size_t i = 0; i < row; i += 3) std::memcpy(out.pixels.data() + i, info.palette[0], 3);
  for (std::size_t at = row; at < out.pixels.size(); at += row) std::memcpy(out.pixels.data() + at, out.pixels.data(), row);
  Canvas canvas{&out, &info};

  std::uint8_t pair[2], literal[256];
  while (!canvas.done()) {
    if (canvas.bad_index) return err(msg::BMP_BAD_INDEX);
    if (!data.read(pair, 2)) return err(msg::BMP_CUT_OFF);
    const std::uint32_t count = pair[0], value = pair[1];
    if (count > 0) {  // a run: one index, or two alternating nibbles
      for (std::uint32_t k = 0; k < count && canvas.x < info.width; ++k)
        canvas.put(rle8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0F));
      continue;
    }
    if (value == 0) {  // end of line
      canvas.x = 0;
      ++canvas.y;
    } else if (value == 1) {  // end of bitmap: the rest keeps entry 0
      break;
    } else if (value == 2) {  // delta: move right and up
      if (!data.read(pair, 2)) return err(msg::BMP_CUT_OFF);
      canvas.x += pair[0];
      canvas.y += pair[1];
    } else {  // literal pixels, padded to an even number of bytes
      const std::size_t bytes = rle8 ? value : (value + 1) / 2;
      if (!data.read(literal, bytes)) return err(msg::BMP_CUT_OFF);
      for (std::uint32_t k = 0; k < value; ++k) {
        const std::uint32_t v = rle8 ? literal[k] : literal[k / 2];
        canvas.put(rle8 ? v : (k % 2 == 0 ? v >> 4 : v & 0x0F));
      }
      data.skip(bytes % 2);
    }
  }
  if (canvas.bad_index) return err(msg::BMP_BAD_INDEX);
  return out;
}

}  // namespace vorn::ocr::decode
