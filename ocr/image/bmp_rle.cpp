// Run-length encoded BMP (RLE8 and RLE4), which the stb reader refuses.
// The stream is a series of byte pairs: a count and a value (a run), or a
// zero and an escape: 0 end of line, 1 end of bitmap, 2 delta (dx, dy
// follow), 3..255 that many literal pixels padded to an even byte count.
// Rows run bottom-up. The file is read only through bounds-checked helpers.
#include <cstring>

#include "ocr/image/decoders.h"

namespace vorn::ocr::decode {
namespace {

constexpr char kCutOff[] = "BMP 像素数据不完整（文件被截断）";

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint32_t u8(std::size_t at) const { return at < b_.size() ? b_[at] : 0; }
  std::uint32_t u16(std::size_t at) const { return u8(at) | u8(at + 1) << 8; }
  std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
  std::size_t size() const { return b_.size(); }

 private:
  std::span<const std::uint8_t> b_;
};

struct Canvas {
  RgbImage* out;
  const std::uint8_t (*palette)[3];
  std::uint32_t x = 0, y = 0;  // y counts rows from the bottom

  bool done() const { return y >= out->height; }
  void put(std::uint32_t index) {
    if (x < out->width && !done()) {
      std::uint8_t* p = out->pixels.data() + (std::size_t{out->height - 1 - y} * out->width + x) * 3;
      std::memcpy(p, palette[index & 0xFF], 3);
    }
    ++x;  // past the right edge the pixel is clipped
  }
};

}  // namespace

Result<RgbImage> bmp_rle(std::span<const std::uint8_t> file) {
  const Bytes b(file);
  const std::uint32_t offset = b.u32(10), header = b.u32(14), compression = b.u32(30);
  const std::uint32_t width = b.u32(18), bpp = b.u16(28), colours = b.u32(46);
  const auto height = static_cast<std::int32_t>(b.u32(22));
  const bool rle8 = compression == 1;
  if (file.size() < 14 + 40 || (rle8 ? bpp != 8 : bpp != 4)) return err("BMP 的 RLE 头无效");
  // A top-down picture cannot be run-length encoded.
  if (height < 0) return err("BMP 的 RLE 图不能自上而下存放");
  if (width > 0x7FFFFFFF) return err("BMP 的宽度无效");
  if (std::string too = check_picture_size(width, std::uint32_t(height)); !too.empty()) return err(too);

  // The palette: up to 2^bpp entries of B, G, R, reserved after the header.
  // Entries it does not hold are black.
  std::uint8_t palette[256][3] = {};
  const std::uint32_t max_entries = 1u << bpp;
  const std::uint32_t entries = colours == 0 || colours > max_entries ? max_entries : colours;
  const std::size_t table = std::size_t{14} + header;
  if (header < 40 || table + std::size_t{entries} * 4 > file.size()) return err(kCutOff);
  for (std::uint32_t i = 0; i < entries; ++i) {
    palette[i][0] = static_cast<std::uint8_t>(b.u8(table + i * 4 + 2));
    palette[i][1] = static_cast<std::uint8_t>(b.u8(table + i * 4 + 1));
    palette[i][2] = static_cast<std::uint8_t>(b.u8(table + i * 4));
  }

  RgbImage out;
  out.width = width;
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  for (std::size_t i = 0; i < out.pixels.size(); i += 3) std::memcpy(&out.pixels[i], palette[0], 3);
  Canvas canvas{&out, palette};

  std::size_t at = offset;
  auto need = [&](std::size_t n) { return at + n <= file.size(); };
  while (!canvas.done()) {
    if (!need(2)) return err(kCutOff);
    const std::uint32_t count = b.u8(at), value = b.u8(at + 1);
    at += 2;
    if (count > 0) {  // a run: one index, or two alternating nibbles
      for (std::uint32_t k = 0; k < count && canvas.x < width; ++k)
        canvas.put(rle8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0F));
      continue;
    }
    if (value == 0) {  // end of line
      canvas.x = 0;
      ++canvas.y;
    } else if (value == 1) {  // end of bitmap: the rest keeps entry 0
      break;
    } else if (value == 2) {  // delta: move right and up
      if (!need(2)) return err(kCutOff);
      canvas.x += b.u8(at);
      canvas.y += b.u8(at + 1);
      at += 2;
    } else {  // literal pixels, padded to an even number of bytes
      const std::size_t bytes = rle8 ? value : (value + 1) / 2;
      if (!need(bytes)) return err(kCutOff);
      for (std::uint32_t k = 0; k < value; ++k) {
        const std::uint32_t v = rle8 ? b.u8(at + k) : b.u8(at + k / 2);
        canvas.put(rle8 ? v : (k % 2 == 0 ? v >> 4 : v & 0x0F));
      }
      at += bytes + (bytes % 2);
    }
  }
  return out;
}

}  // namespace vorn::ocr::decode
