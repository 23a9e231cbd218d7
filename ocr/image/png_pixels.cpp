#include "ocr/image/png_pixels.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/text.h"
#include "ocr/image/decoders.h"
#include "ocr/image/rgb_rows.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

constexpr std::size_t kInputBytes = 64 * 1024;
// The inflated data is held in one buffer: a row and this much more, so that
// narrow rows are unfiltered many at a time between calls to zlib.
constexpr std::size_t kSlack = 256 * 1024;
// zlib's inflate state and its 32 KiB window.
constexpr std::uint64_t kZlibBytes = 48 * 1024;

// The data of consecutive IDAT chunks, one chunk's bytes at a time, each
// chunk's CRC checked when its data has been read.
class IdatStream {
 public:
  IdatStream(FileReader& file, std::uint32_t first_length) : file_(file), left_(first_length) {}

  // Up to `n` bytes of the current chunk, moving on to the next IDAT chunk
  // when this one is done; 0 when the IDAT chunks have ended or on an
  // error (error() is then set).
  std::size_t read(std::uint8_t* dst, std::size_t n) {
    while (left_ == 0) {
      if (ended_ || !error_.empty() || !next_chunk()) return 0;
    }
    const std::size_t k = std::min<std::size_t>(n, left_);
    if (!file_.read(dst, k)) {
      error_ = msg::PNG_DATA_MISSING;
      return 0;
    }
    crc_ = crc32(crc_, dst, static_cast<uInt>(k));
    left_ -= static_cast<std::uint32_t>(k);
    return k;
  }

  // Bytes of the current chunk not yet read.
  std::uint32_t left() const { return left_; }
  const std::string& error() const { return error_; }

  // Checks the CRC of the current chunk, read to its end.
  bool finish() { return check_crc(); }

 private:
  bool check_crc() {
    std::uint8_t b[4];
    if (!file_.read(b, 4)) {
      error_ = msg::PNG_DATA_MISSING;
      return false;
    }
    const std::uint32_t stored = be32(b);
    if (stored != static_cast<std::uint32_t>(crc_)) {
      error_ = msg::PNG_IDAT_CRC;
      return false;
    }
    return true;
  }

  // The current chunk is read: checks its CRC and opens the next chunk if
  // it is an IDAT chunk.
  bool next_chunk() {
    if (!check_crc()) return false;
    std::uint8_t h[8];
    if (!file_.read(h, 8) || std::memcmp(h + 4, "IDAT", 4) != 0) {
      ended_ = true;  // whatever follows is not image data
      return false;
    }
    const std::uint32_t length = be32(h);
    if (length > 0x7FFFFFFFu) {
      error_ = msg::PNG_BAD_CHUNK_LENGTH;
      return false;
    }
    left_ = length;
    crc_ = crc32(crc32(0, nullptr, 0), h + 4, 4);
    return true;
  }

  FileReader& file_;
  std::uint32_t left_;
  uLong crc_ = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>("IDAT"), 4);
  bool ended_ = false;
  std::string error_;
};

struct ZStream {
  z_stream z{};
  bool open = false;
  ZStream() { open = inflateInit(&z) == Z_OK; }
  ~ZStream() {
    if (open) inflateEnd(&z);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
};

// One pass of Adam7 interlacing, or the whole picture.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole = {0, 0, 1, 1};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

std::uint32_t pass_size(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

int channels_of(int colour) {
  switch (colour) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
  }
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row's filter in place; `prev` is the row above, unfiltered (all
// zeros above a pass's first row). False for an unknown filter type.
bool unfilter(int type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
  switch (type) {
    case 0: return true;
    case 1:
      for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < std::min(bpp, n); ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      return true;
    case 4:
      for (std::size_t i = 0; i < std::min(bpp, n); ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default: return false;
  }
}

// One unfiltered row of `n` pixels as 8-bit RGB; `step` is the distance
// between output pixels (3, or 3 x the pass's column step). False when a
// palette index names an entry the palette does not hold. One function per
// layout, chosen once per picture: a picture can have millions of rows.
using ToRgb = bool (*)(const PngHeader& h, const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst,
                       std::size_t step);

std::uint8_t sample16(const std::uint8_t* p) { return png_scale16(std::uint32_t{p[0]} << 8 | p[1]); }

// Grey or colour samples of 8 or 16 bits, alpha (the last channel of 2 or 4)
// dropped.
template <int Channels, int Depth>
bool direct_to_rgb(const PngHeader&, const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst, std::size_t step) {
  constexpr std::size_t kBytes = Channels * Depth / 8;
  for (std::uint32_t x = 0; x < n; ++x, src += kBytes, dst += step) {
    if constexpr (Channels <= 2) {
      dst[0] = dst[1] = dst[2] = Depth == 8 ? src[0] : sample16(src);
    } else if constexpr (Depth == 8) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    } else {
      dst[0] = sample16(src);
      dst[1] = sample16(src + 2);
      dst[2] = sample16(src + 4);
    }
  }
  return true;
}

// Samples of 1, 2 or 4 bits, first pixel in the high bits; 8-bit palette
// indices too.
template <int Depth, bool Palette>
bool packed_to_rgb(const PngHeader& h, const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst, std::size_t step) {
  constexpr std::uint32_t kMask = (1u << Depth) - 1, kPerByte = 8 / Depth;
  const std::uint32_t entries = static_cast<std::uint32_t>(h.palette.size() / 3);
  for (std::uint32_t x = 0; x < n; ++x, dst += step) {
    const std::uint32_t v = Depth == 8 ? src[x] : (src[x / kPerByte] >> (8 - Depth * (x % kPerByte + 1))) & kMask;
    if constexpr (Palette) {
      if (v >= entries) return false;
      std::memcpy(dst, h.palette.data() + 3 * v, 3);
    } else {
      dst[0] = dst[1] = dst[2] = static_cast<std::uint8_t>(v * (255 / kMask));
    }
  }
  return true;
}

ToRgb converter_for(const PngHeader& h) {
  const bool wide = h.depth == 16;
  switch (h.colour) {
    case 0:
      if (h.depth < 8) return h.depth == 1 ? packed_to_rgb<1, false> : h.depth == 2 ? packed_to_rgb<2, false>
                                                                                    : packed_to_rgb<4, false>;
      return wide ? direct_to_rgb<1, 16> : direct_to_rgb<1, 8>;
    case 2: return wide ? direct_to_rgb<3, 16> : direct_to_rgb<3, 8>;
    case 3:
      return h.depth == 1 ? packed_to_rgb<1, true> : h.depth == 2 ? packed_to_rgb<2, true>
                                                  : h.depth == 4 ? packed_to_rgb<4, true>
                                                                 : packed_to_rgb<8, true>;
    case 4: return wide ? direct_to_rgb<2, 16> : direct_to_rgb<2, 8>;
    default: return wide ? direct_to_rgb<4, 16> : direct_to_rgb<4, 8>;
  }
}

// The inflated rows, read from the IDAT stream as they are needed.
class RowSource {
 public:
  RowSource(IdatStream& idat, std::size_t capacity)
      : idat_(idat), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), cap_(capacity),
        input_(std::make_unique_for_overwrite<std::uint8_t[]>(kInputBytes)) {}

  const std::string& error() const { return error_; }
  bool ok() const { return zs_.open && error_.empty(); }

  // Bytes at the read position, at least `n` (n <= capacity) unless the
  // data ends or fails first (then error() is set). `keep` (n bytes, inside
  // or outside the buffer) is copied to `keep_to` before the buffer moves.
  std::uint8_t* need(std::size_t n, const std::uint8_t*& keep, std::uint8_t* keep_to, std::size_t keep_n) {
    if (have_ - pos_ >= n) return buf_.get() + pos_;
    if (keep != keep_to && keep_n > 0) {
      std::memcpy(keep_to, keep, keep_n);
      keep = keep_to;
    }
    std::memmove(buf_.get(), buf_.get() + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    while (have_ < n) {
      if (ended_) {
        error_ = msg::PNG_DATA_MISSING;
        return nullptr;
      }
      if (!inflate_some(buf_.get() + have_, cap_ - have_, have_)) return nullptr;
    }
    return buf_.get();
  }
  void consume(std::size_t n) { pos_ += n; }
  // Bytes at the read position.
  std::size_t available() const { return have_ - pos_; }

  // After the last row: the zlib stream must end there, and the IDAT data
  // with it.
  bool finish() {
    if (have_ > pos_) return fail(msg::PNG_DATA_EXTRA);
    std::size_t more = 0;
    while (!ended_) {
      if (!inflate_some(buf_.get(), cap_, more)) return false;
      if (more > 0) return fail(msg::PNG_DATA_EXTRA);
    }
    if (zs_.z.avail_in > 0 || idat_.left() > 0) return fail(msg::PNG_DATA_EXTRA);
    if (!idat_.finish()) return fail(idat_.error());
    return true;
  }

 private:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  // One call of inflate into [out, out + room); adds what it wrote to `got`.
  bool inflate_some(std::uint8_t* out, std::size_t room, std::size_t& got) {
    if (zs_.z.avail_in == 0) {
      const std::size_t k = idat_.read(input_.get(), kInputBytes);
      if (k == 0) return fail(!idat_.error().empty() ? idat_.error() : std::string(msg::PNG_DATA_MISSING));
      zs_.z.next_in = input_.get();
      zs_.z.avail_in = static_cast<uInt>(k);
    }
    zs_.z.next_out = out;
    zs_.z.avail_out = static_cast<uInt>(std::min<std::size_t>(room, 0x40000000));
    const int ret = inflate(&zs_.z, Z_NO_FLUSH);
    got += static_cast<std::size_t>(zs_.z.next_out - out);
    if (ret == Z_STREAM_END) {
      ended_ = true;
      return true;
    }
    // No progress for want of input: the next call brings more.
    if (ret == Z_BUF_ERROR && zs_.z.avail_in == 0) return true;
    if (ret != Z_OK) return fail(fill(msg::PNG_DATA_DAMAGED, zs_.z.msg != nullptr ? zs_.z.msg : zError(ret)));
    return true;
  }

  IdatStream& idat_;
  ZStream zs_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_, have_ = 0, pos_ = 0;
  std::unique_ptr<std::uint8_t[]> input_;
  bool ended_ = false;  // the zlib stream has ended
  std::string error_;
};

}  // namespace

Result<RgbImage> png_pixels(const PngHeader& h, FileReader& file, std::uint32_t first_length, Budget& budget) {
  const std::uint64_t px_bits = static_cast<std::uint64_t>(channels_of(h.colour)) * h.depth;
  const std::size_t bpp = static_cast<std::size_t>(std::max<std::uint64_t>(1, px_bits / 8));
  auto row_bytes = [&](std::uint32_t w) { return static_cast<std::size_t>((product(w, px_bits) + 7) / 8); };
  const std::uint64_t full_row = row_bytes(h.width);
  const std::uint64_t capacity = full_row + 1 + kSlack;
  // The picture, the inflated rows, the row above, zlib's input and state,
  // and for an interlaced picture one pass row as RGB: all alive together.
  const std::uint64_t pass_rgb = h.interlaced ? product(h.width, 3) : 0;
  if (!budget.charge(product(h.width, h.height, 3) + capacity + full_row + kInputBytes + kZlibBytes + pass_rgb))
    return err(budget.refusal());

  IdatStream idat(file, first_length);
  RowSource rows(idat, static_cast<std::size_t>(capacity));
  if (!rows.ok()) return err(msg::PNG_INIT_FAILED);
  const auto above = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(full_row));
  const auto pass_row = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(pass_rgb));
  RgbRows out(h.width, h.height);

  const ToRgb to_rgb = converter_for(h);
  const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
  for (int p = 0; p < (h.interlaced ? 7 : 1); ++p) {
    const Pass& pass = passes[p];
    const std::uint32_t pw = pass_size(h.width, pass.x0, pass.dx), ph = pass_size(h.height, pass.y0, pass.dy);
    if (pw == 0 || ph == 0) continue;  // an empty pass has no rows at all
    const std::size_t n = row_bytes(pw);
    std::memset(above.get(), 0, n);
    const std::uint8_t* prev = above.get();
    for (std::uint32_t r = 0; r < ph;) {
      std::uint8_t* row = rows.need(n + 1, prev, above.get(), n);
      if (row == nullptr) return err(rows.error());
      // Every whole row the buffer holds, in one run.
      const auto run = static_cast<std::uint32_t>(std::min<std::size_t>(ph - r, rows.available() / (n + 1)));
      const std::uint32_t last_y = pass.y0 + (r + run - 1) * pass.dy;
      std::uint8_t* picture = out.through(last_y);
      for (std::uint32_t k = 0; k < run; ++k, ++r, row += n + 1) {
        if (!unfilter(row[0], row + 1, prev, n, bpp)) return err(fill(msg::PNG_BAD_FILTER, row[0]));
        std::uint8_t* dst = picture + (std::size_t{pass.y0} + std::size_t{r} * pass.dy) * out.stride();
        bool indices_ok;
        if (!h.interlaced) {
          indices_ok = to_rgb(h, row + 1, pw, dst, 3);
        } else {
          indices_ok = to_rgb(h, row + 1, pw, pass_row.get(), 3);
          dst += std::size_t{pass.x0} * 3;
          for (std::uint32_t i = 0; i < pw; ++i)
            std::memcpy(dst + std::size_t{i} * pass.dx * 3, pass_row.get() + 3 * i, 3);
        }
        if (!indices_ok) return err(msg::PNG_BAD_INDEX);
        prev = row + 1;
      }
      rows.consume(std::size_t{run} * (n + 1));
    }
  }
  if (!rows.finish()) return err(rows.error());
  return std::move(out).take();
}

}  // namespace vorn::ocr::decode
