// Run-length encoded BMP (RLE8 and RLE4).
// The stream is a series of byte pairs: a count and a value (a run), or a
// zero and an escape: 0 end of line, 1 end of bitmap, 2 delta (dx, dy
// follow), 3..255 that many literal pixels padded to an even byte count.
// Rows run bottom-up. Bytes come in order from the reader; one that is not
// there ends the decode as cut off.
//
// A few bytes can claim a picture of hundreds of megabytes (every pixel
// not written takes entry 0), so the stream is first walked without a
// picture; only a stream that holds the whole picture is decoded into one.
#include <algorithm>
#include <cstring>

#include "ocr/image/bmp_format.h"
#include "ocr/image/decoders.h"
#include "ocr/image/file_input.h"
#include "ocr/image/rgb_rows.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

// Where the stream's pixels go: nowhere while the stream is checked.
struct Canvas {
  std::uint8_t* pixels;  // null: check only
  const BmpInfo* info;
  std::uint32_t x = 0, y = 0;  // y counts rows from the bottom
  bool bad_index = false;

  bool done() const { return y >= info->rows; }
  void put(std::uint32_t index) {
    if (x < info->width && !done()) {
      if (index >= info->entries) bad_index = true;
      if (pixels != nullptr)
        std::memcpy(pixels + (std::size_t{info->rows - 1 - y} * info->width + x) * 3, info->palette[index & 0xFF], 3);
    }
    ++x;  // past the right edge the pixel is clipped
  }
};

Status walk(const BmpInfo& info, FileReader& data, Canvas& canvas) {
  const bool rle8 = info.compression == 1;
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
  return {};
}

// Every pixel set to `rgb`: one pixel, then the filled part copied onto the
// rest, doubling each time.
void fill_pixels(std::uint8_t* p, std::size_t pixels, const std::uint8_t rgb[3]) {
  if (pixels == 0) return;
  if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) {
    std::memset(p, rgb[0], pixels * 3);
    return;
  }
  std::memcpy(p, rgb, 3);
  for (std::size_t done = 1; done < pixels;) {
    const std::size_t k = std::min(done, pixels - done);
    std::memcpy(p + done * 3, p, k * 3);
    done += k;
  }
}

}  // namespace

Result<RgbImage> bmp_rle(const BmpInfo& info, int fd, Budget& budget) {
  {
    FileReader data(fd, info.offset);
    Canvas check{nullptr, &info};
    if (Status walked = walk(info, data, check); !walked) return std::move(walked).take_error();
  }
  if (!budget.charge(product(info.width, info.rows, 3))) return err(budget.refusal());
  RgbRows out(info.width, info.rows);
  std::uint8_t* pixels = out.all();
  fill_pixels(pixels, std::size_t{info.width} * info.rows, info.palette[0]);
  FileReader data(fd, info.offset);
  Canvas canvas{pixels, &info};
  // The file may have changed since the check: the same checks apply.
  if (Status walked = walk(info, data, canvas); !walked) return std::move(walked).take_error();
  return std::move(out).take();
}

}  // namespace vorn::ocr::decode
