// BMP decoding. The header is parsed and checked here first; pictures of 1,
// 4, 8, 24 and 32 bits without compression are then decoded row by row by
// our own code, run-length encoded ones by bmp_rle.cpp, and the rest (16 bits,
// bit-field masks) by stb_image. Every index is checked against the palette
// the file really holds: a palette entry the file never wrote must not reach
// the picture.
#include <stb/stb_image.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/text.h"
#include "ocr/image/bmp_format.h"
#include "ocr/image/decoders.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

// Headers, bit-field masks and a full palette all end before this.
constexpr std::size_t kHeadBytes = 14 + 124 + 12 + 256 * 4;

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 : 0;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

bool is_rle(const BmpInfo& info) {
  return info.header >= 40 && (info.compression == 1 || info.compression == 2);
}

// An uncompressed BMP is only complete when the file holds every row the
// header promises; the stb reader would fill a cut-off file with black and
// walk millions of empty rows for a few bytes of header.
bool rows_present(const BmpInfo& info) {
  const std::uint64_t bits = product(info.width, info.bpp);
  const std::uint64_t stride = (bits + 31) / 32 * 4;
  const std::uint64_t last_row = (bits + 7) / 8;  // some writers drop the final padding
  const unsigned __int128 need = static_cast<unsigned __int128>(stride) * (info.rows - 1) + last_row + info.offset;
  return need <= info.file_size;
}

// Rows of 1, 4, 8, 24 or 32 bits per pixel, without compression.
Result<RgbImage> bmp_rows(const BmpInfo& info, FileReader& data, Budget& budget) {
  const std::uint64_t bits = product(info.width, info.bpp);
  const std::size_t stride = static_cast<std::size_t>((bits + 31) / 32 * 4);
  const std::size_t needed = static_cast<std::size_t>((bits + 7) / 8);
  if (!budget.charge(product(info.width, info.rows, 3) + stride)) return err(budget.refusal());
  RgbImage out;
  out.width = info.width;
  out.height = info.rows;
  out.pixels.resize(std::size_t{info.width} * info.rows * 3);
  std::vector<std::uint8_t> row(stride);
  for (std::uint32_t r = 0; r < info.rows; ++r) {
    if (data.read_some(row.data(), stride) < needed) return err(msg::BMP_CUT_OFF);
    const std::uint32_t y = info.top_down ? r : info.rows - 1 - r;
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * info.width * 3;
    if (info.bpp >= 24) {
      const std::size_t step = info.bpp / 8;
      for (std::uint32_t x = 0; x < info.width; ++x, dst += 3) {
        const std::uint8_t* p = row.data() + x * step;  // B, G, R (, unused)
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
  return out;
}

// stb_image reads through these from our own buffered reads.
int stb_read(void* user, char* data, int size) {
  return static_cast<int>(static_cast<FileReader*>(user)->read_some(reinterpret_cast<std::uint8_t*>(data),
                                                                     static_cast<std::size_t>(std::max(size, 0))));
}
void stb_skip(void* user, int n) {
  if (n > 0) static_cast<FileReader*>(user)->skip(static_cast<std::uint64_t>(n));
}
int stb_eof(void* user) { return static_cast<FileReader*>(user)->at_end() ? 1 : 0; }

// 16-bit and bit-field pictures. stb's own 3-byte result is copied, so both
// are charged.
Result<RgbImage> bmp_stb(const BmpInfo& info, int fd, Budget& budget) {
  if (!budget.charge(product(info.width, info.rows, 6))) return err(budget.refusal());
  FileReader file(fd, 0);
  const stbi_io_callbacks io{stb_read, stb_skip, stb_eof};
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(stbi_load_from_callbacks(&io, &file, &w, &h, &comp, 3),
                                                            &stbi_image_free);
  if (!data) {
    const char* reason = stbi_failure_reason();
    return err(reason != nullptr ? reason : msg::BMP_READ_FAILED);
  }
  if (std::uint32_t(w) != info.width || std::uint32_t(h) != info.rows) return err(msg::BMP_BAD_HEADER);
  RgbImage out;
  out.width = info.width;
  out.height = info.rows;
  out.pixels.assign(data.get(), data.get() + std::size_t(w) * std::size_t(h) * 3);
  return out;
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
  if (!indexed) return {};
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
  FileReader reader(file->fd.get(), 0);
  head.resize(reader.read_some(head.data(), head.size()));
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
  if (Status layout = check_bmp_layout(*info, head); !layout) return std::move(layout).take_error();

  FileReader data(file->fd.get(), info->offset);
  if (is_rle(*info)) {
    if (!budget.charge(product(info->width, info->rows, 3))) return err(budget.refusal());
    return bmp_rle(*info, data);
  }
  const bool own = info->compression == 0 &&
                   (info->bpp == 1 || info->bpp == 4 || info->bpp == 8 || info->bpp == 24 || info->bpp == 32);
  if (own) return bmp_rows(*info, data, budget);
  return bmp_stb(*info, file->fd.get(), budget);
}

}  // namespace vorn::ocr::decode
