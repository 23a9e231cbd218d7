// BMP decoding, all of it our own: the header is parsed and checked first;
// pictures of 1, 4, 8, 16, 24 and 32 bits, with or without bit-field masks,
// are then decoded row by row here, run-length encoded ones by bmp_rle.cpp.
// Every index is checked against the palette the file really holds: a
// palette entry the file never wrote must not reach the picture.
//
// Rows are read in the picture's order, top row first, so that the picture
// grows as they arrive: a bottom-up file is read from its end backwards, a
// block of rows at a time.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/text.h"
#include "ocr/image/bmp_format.h"
#include "ocr/image/decoders.h"
#include "ocr/image/file_input.h"
#include "ocr/image/rgb_rows.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

// Headers, bit-field masks and a full palette all end before this.
constexpr std::size_t kHeadBytes = 14 + 124 + 12 + 256 * 4;
// Rows are read in blocks of about this many bytes.
constexpr std::size_t kBlockBytes = 64 * 1024;

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 : 0;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

bool is_rle(const BmpInfo& info) {
  return info.header >= 40 && (info.compression == 1 || info.compression == 2);
}
bool has_bit_fields(const BmpInfo& info) {
  return info.header >= 40 && (info.compression == 3 || info.compression == 6);
}

// An uncompressed BMP is only complete when the file holds every row the
// header promises; a reader that filled a cut-off file with black would walk
// millions of empty rows for a few bytes of header.
bool rows_present(const BmpInfo& info) {
  const std::uint64_t bits = product(info.width, info.bpp);
  const std::uint64_t stride = (bits + 31) / 32 * 4;
  const std::uint64_t last_row = (bits + 7) / 8;  // some writers drop the final padding
  const unsigned __int128 need = static_cast<unsigned __int128>(stride) * (info.rows - 1) + last_row + info.offset;
  return need <= info.file_size;
}

// The stored rows in the picture's order, top row first, read in blocks.
class RowReader {
 public:
  RowReader(int fd, const BmpInfo& info, std::size_t stride, std::size_t needed)
      : fd_(fd), info_(info), stride_(stride), needed_(needed), per_block_(rows_per_block(stride)),
        block_(std::make_unique_for_overwrite<std::uint8_t[]>(block_bytes(stride))) {}

  // The bytes of the block the reader holds, for rows of `stride` bytes.
  static std::size_t block_bytes(std::size_t stride) { return rows_per_block(stride) * stride; }

  // The `needed` bytes of picture row y, rows asked for in order; null when
  // the file does not hold them.
  const std::uint8_t* row(std::uint32_t y) {
    const std::uint64_t stored = info_.top_down ? y : info_.rows - 1 - std::uint64_t{y};
    if (!(stored >= first_ && stored < first_ + count_)) {
      // Load the block that starts (top-down) or ends (bottom-up) here.
      const std::uint64_t n = std::min<std::uint64_t>(per_block_, info_.top_down ? info_.rows - stored : stored + 1);
      first_ = info_.top_down ? stored : stored + 1 - n;
      count_ = n;
      got_ = read_at(fd_, info_.offset + first_ * stride_, block_.get(), static_cast<std::size_t>(n * stride_));
    }
    const std::size_t at = static_cast<std::size_t>((stored - first_) * stride_);
    return at + needed_ <= got_ ? block_.get() + at : nullptr;
  }

 private:
  static std::size_t rows_per_block(std::size_t stride) { return std::max<std::size_t>(1, kBlockBytes / stride); }

  int fd_;
  const BmpInfo& info_;
  std::size_t stride_, needed_, per_block_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint64_t first_ = 0, count_ = 0;  // stored rows in the block
  std::size_t got_ = 0;                  // bytes of the block read
};

// A colour's bits in a 16- or 32-bit pixel, scaled to 0-255.
struct Channel {
  std::uint32_t mask = 0, shift = 0, max = 0;  // max: the mask's value range
  explicit Channel(std::uint32_t m) : mask(m), shift(m == 0 ? 0 : std::countr_zero(m)), max(m >> shift) {}
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Rows of 1, 4, 8, 16, 24 or 32 bits per pixel, without compression or
// with bit-field masks.
Result<RgbImage> bmp_rows(const BmpInfo& info, int fd, Budget& budget) {
  const std::uint64_t bits = product(info.width, info.bpp);
  const std::size_t stride = static_cast<std::size_t>((bits + 31) / 32 * 4);
  const std::size_t needed = static_cast<std::size_t>((bits + 7) / 8);
  if (!budget.charge(product(info.width, info.rows, 3) + RowReader::block_bytes(stride))) return err(budget.refusal());
  RowReader reader(fd, info, stride, needed);
  RgbRows out(info.width, info.rows);
  const Channel red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]);
  const bool masked = info.bpp == 16 || (info.bpp == 32 && has_bit_fields(info));
  for (std::uint32_t y = 0; y < info.rows; ++y) {
    const std::uint8_t* row = reader.row(y);
    if (row == nullptr) return err(msg::BMP_CUT_OFF);
    std::uint8_t* dst = out.row(y);
    if (masked) {
      const std::size_t step = info.bpp / 8;
      for (std::uint32_t x = 0; x < info.width; ++x, dst += 3) {
        const std::uint8_t* p = row + x * step;
        const std::uint32_t v = step == 2 ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8
                                          : std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        dst[0] = red(v);
        dst[1] = green(v);
        dst[2] = blue(v);
      }
      continue;
    }
    if (info.bpp >= 24) {
      const std::size_t step = info.bpp / 8;
      for (std::uint32_t x = 0; x < info.width; ++x, dst += 3) {
        const std::uint8_t* p = row + x * step;  // B, G, R (, unused)
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
      }
      continue;
    }
    const std::uint32_t per_byte = 8 / info.bpp, mask = (1u << info.bpp) - 1;
    for (std::uint32_t x = 0; x < info.width; ++x, dst += 3) {
      const std::uint32_t shift = 8 - info.bpp * (x % per_byte + 1);
      const std::uint32_t index = (row[x / per_byte] >> shift) & mask;
      if (index >= info.entries) return err(msg::BMP_BAD_INDEX);
      std::memcpy(dst, info.palette[index], 3);
    }
  }
  return std::move(out).take();
}

// A mask is a run of contiguous bits (or none) within the pixel.
bool good_mask(std::uint32_t m, std::uint32_t bpp) {
  if (bpp < 32 && (m >> bpp) != 0) return false;
  if (m == 0) return true;
  const std::uint32_t run = m >> std::countr_zero(m);
  return (run & (run + 1)) == 0;
}

}  // namespace

Result<BmpInfo> parse_bmp_header(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (head.size() < 2 || head[0] != 'B' || head[1] != 'M') return err(msg::BMP_NOT_BMP);
  BmpInfo info;
  info.file_size = file_size;
  info.offset = le32(head, 10);
  info.header = le32(head, 14);
  if (info.header == 12) {  // OS/2 1.x: 16-bit sides, always bottom-up
    info.width = le16(head, 18);
    info.rows = le16(head, 20);
    if (le16(head, 22) != 1) return err(msg::BMP_BAD_HEADER);
    info.bpp = le16(head, 24);
    return info;
  }
  if (info.header != 40 && info.header != 56 && info.header != 108 && info.header != 124) return err(msg::BMP_BAD_HEADER);
  const auto width = static_cast<std::int32_t>(le32(head, 18));
  const auto height = static_cast<std::int32_t>(le32(head, 22));
  if (width < 0 || le16(head, 26) != 1) return err(msg::BMP_BAD_HEADER);
  info.width = static_cast<std::uint32_t>(width);
  info.top_down = height < 0;
  info.rows = height < 0 ? static_cast<std::uint32_t>(-std::int64_t(height)) : static_cast<std::uint32_t>(height);
  info.bpp = le16(head, 28);
  info.compression = le32(head, 30);
  return info;
}

Status check_bmp_layout(BmpInfo& info, std::span<const std::uint8_t> head) {
  // A 40-byte header is followed by its bit-field masks (three, or four
  // with alpha); later headers hold them.
  const std::uint64_t masks = info.header != 40 ? 0 : info.compression == 3 ? 12 : info.compression == 6 ? 16 : 0;
  const std::uint64_t table = 14 + std::uint64_t{info.header} + masks;
  const std::uint64_t entry = info.header == 12 ? 3 : 4;
  const bool indexed = info.bpp <= 8;
  if (info.offset < table + (indexed ? entry : 0) || info.offset > info.file_size)
    return err(msg::BMP_BAD_PIXEL_OFFSET);
  if (!indexed) {
    // 32 bits without bit fields are plain B, G, R bytes: no masks to read.
    if (info.bpp != 16 && !(info.bpp == 32 && has_bit_fields(info))) return {};
    if (has_bit_fields(info)) {  // R, G, B masks right after the 40 bytes every later header starts with
      for (int c = 0; c < 3; ++c) info.masks[c] = le32(head, 54 + 4 * c);
    } else {  // 5-5-5
      info.masks[0] = 0x7C00, info.masks[1] = 0x03E0, info.masks[2] = 0x001F;
    }
    for (std::uint32_t m : info.masks)
      if (!good_mask(m, info.bpp)) return err(msg::BMP_BAD_MASKS);
    if ((info.masks[0] | info.masks[1] | info.masks[2]) == 0) return err(msg::BMP_BAD_MASKS);
    return {};
  }
  const std::uint64_t most = std::uint64_t{1} << info.bpp;
  const std::uint64_t declared = info.header == 12 ? 0 : le32(head, 46);
  if (declared > most) return err(msg::BMP_BAD_PALETTE_SIZE);
  const std::uint64_t room = (info.offset - table) / entry;
  info.entries = static_cast<std::uint32_t>(std::min({declared != 0 ? declared : most, room, most}));
  if (table + info.entries * entry > head.size()) return err(msg::BMP_CUT_OFF);
  for (std::uint32_t i = 0; i < info.entries; ++i) {
    const std::size_t at = static_cast<std::size_t>(table + i * entry);
    info.palette[i][0] = head[at + 2];
    info.palette[i][1] = head[at + 1];
    info.palette[i][2] = head[at];
  }
  return {};
}

Result<RgbImage> bmp(const std::string& path, Budget& budget) {
  auto file = open_input(path);
  if (!file) return std::move(file).take_error();
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file->size, kHeadBytes)));
  head.resize(read_at(file->fd.get(), 0, head.data(), head.size()));
  auto info = parse_bmp_header(head, file->size);
  if (!info) return std::move(info).take_error();

  if (is_rle(*info)) {
    if (info->compression == 1 ? info->bpp != 8 : info->bpp != 4) return err(msg::BMP_BAD_RLE_HEADER);
    // A top-down picture cannot be run-length encoded.
    if (info->top_down) return err(msg::BMP_RLE_TOP_DOWN);
  }
  if (std::string too = check_picture_size(info->width, info->rows); !too.empty()) return err(too);
  if (info->width == 0 || info->rows == 0) return RgbImage{};
  if (!is_rle(*info) && !rows_present(*info)) return err(msg::BMP_CUT_OFF);
  const std::uint32_t b = info->bpp;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return err(msg::BMP_BAD_HEADER);
  const bool plain = info->compression == 0 || (has_bit_fields(*info) && (b == 16 || b == 32));
  if (!is_rle(*info) && !plain) return err(fill(msg::BMP_COMPRESSION_UNSUPPORTED, info->compression));
  if (Status layout = check_bmp_layout(*info, head); !layout) return std::move(layout).take_error();

  if (is_rle(*info)) return bmp_rle(*info, file->fd.get(), budget);
  return bmp_rows(*info, file->fd.get(), budget);
}

}  // namespace vorn::ocr::decode
