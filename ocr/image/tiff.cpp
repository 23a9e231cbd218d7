// TIFF decoding. Grey, RGB and palette pictures are read sample by sample so
// that alpha is dropped as stored (libtiff's RGBA reader would premultiply
// it) and 16-bit, 32-bit and float samples convert cleanly; other colour
// models (YCbCr, CMYK, Lab ...) go through libtiff's RGBA reader. Signed,
// complex and (outside grey and RGB, or not 32 or 64 bits) float samples are
// refused: the RGBA reader would take their bits for unsigned integers. Only
// the first directory is read, in stored row order. The file is read with
// read() (libtiff's "m" flag: never mapped), and a warning that means
// damaged, missing or ignored pixel data fails the decode like an error.
// Buffers for the whole picture are allocated untouched and filled as the
// strips and tiles are decoded.
#include <tiffio.h>
#include <tiffvers.h>
#include <unistd.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text.h"
#include "ocr/image/codec_policy.h"
#include "ocr/image/decoders.h"
#include "ocr/image/file_input.h"
#include "ocr/image/rgb_rows.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

// What libtiff reported (never to stderr): the first error or damage
// warning, whether a damage warning came, and its warning that it
// recalculated the strip byte counts (judged once the compression is known).
struct TiffLog {
  std::string message;
  bool damaged = false;
  std::string rebuilt_counts;
};

std::string with_module(const char* module, const char* text) {
  return module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
}

void keep_first(TiffLog& log, const char* module, const char* text) {
  if (log.message.empty()) log.message = with_module(module, text);
}

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  keep_first(*static_cast<TiffLog*>(user), module, buf);
  return 1;
}

int on_tiff_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  auto& log = *static_cast<TiffLog*>(user);
  if (tiff_warning_rebuilds_byte_counts(buf)) {
    if (log.rebuilt_counts.empty()) log.rebuilt_counts = with_module(module, buf);
    return 1;
  }
  if (!tiff_warning_is_damage(module, buf)) return 1;
  keep_first(log, module, buf);
  log.damaged = true;
  return 1;
}

// Every strip or tile must have its data in the file: libtiff fills a short
// offset table with zeros and would read the header as pixels.
std::string check_data_table(TIFF* tif, std::uint64_t file_size) {
  const std::uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
    if (offset == 0 || count == 0) return fill(msg::TIFF_STRIP_MISSING, i);
    if (offset > file_size || count > file_size - offset) return fill(msg::TIFF_STRIP_PAST_END, i);
  }
  return {};
}

// The largest stored strip or tile, which libtiff reads whole (never more
// than the file holds).
std::uint64_t largest_stored_block(TIFF* tif, std::uint64_t file_size) {
  const std::uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t most = 0;
  for (std::uint32_t i = 0; i < n; ++i) most = std::max(most, TIFFGetStrileByteCount(tif, i));
  return std::min(most, file_size);
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint64_t row_bytes = 0;    // one row of one plane
  std::uint64_t plane_bytes = 0;  // row_bytes * height
  int planes = 1;
};

// The stored samples of the whole picture: one block per plane, allocated
// untouched; every byte of a row is written when the row is read.
struct Raw {
  Layout lay;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint8_t* row(int plane, std::uint32_t y) const {
    return bytes.get() + plane * lay.plane_bytes + std::uint64_t{y} * lay.row_bytes;
  }
};

bool supported_samples(const Layout& l) {
  if (l.format == SAMPLEFORMAT_IEEEFP) return l.bps == 32 || l.bps == 64;
  if (l.format != SAMPLEFORMAT_UINT) return false;
  return l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8 || l.bps == 16 || l.bps == 32;
}

// Each strip is decoded whole, straight into its rows: a strip of a million
// one-byte rows costs one call into libtiff, not a million.
bool read_strips(TIFF* tif, Raw& raw) {
  const Layout& l = raw.lay;
  if (TIFFScanlineSize64(tif) != l.row_bytes) return false;
  std::uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::min(std::max(rows_per_strip, 1u), l.height);
  for (int p = 0; p < l.planes; ++p)
    for (std::uint32_t y = 0; y < l.height; y += rows_per_strip) {
      const std::uint64_t bytes = std::uint64_t{std::min(rows_per_strip, l.height - y)} * l.row_bytes;
      const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(p)),
                                                raw.row(p, y), static_cast<tmsize_t>(bytes));
      if (got < 0 || static_cast<std::uint64_t>(got) != bytes) return false;
    }
  return true;
}

bool read_tiles(TIFF* tif, Raw& raw) {
  std::uint32_t tw = 0, th = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
      th == 0 || tw % 16 != 0)
    return false;
  const Layout& l = raw.lay;
  const std::uint64_t bits_per_px = std::uint64_t{l.bps} * (l.planes == 1 ? l.spp : 1);
  const std::uint64_t tile_row = (tw * bits_per_px + 7) / 8;
  const tmsize_t tile_size = TIFFTileSize(tif);
  if (tile_size <= 0 || std::uint64_t(tile_size) < tile_row * th) return false;
  // A tile may claim far more than the picture; it is one more buffer.
  if (!check_decoded_size(std::uint64_t(tile_size)).empty()) return false;
  // Untouched until a tile is decoded into it: a file can claim a huge tile.
  const auto tile = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(tile_size));
  for (int p = 0; p < l.planes; ++p)
    for (std::uint32_t y = 0; y < l.height; y += th)
      for (std::uint32_t x = 0; x < l.width; x += tw) {
        if (TIFFReadTile(tif, tile.get(), x, y, 0, static_cast<std::uint16_t>(p)) < 0) return false;
        const std::uint64_t col = x * bits_per_px / 8;  // byte aligned: tw is a multiple of 16
        const std::uint64_t n = std::min(tile_row, l.row_bytes - col);
        for (std::uint32_t r = 0; r < th && y + r < l.height; ++r)
          std::memcpy(raw.row(p, y + r) + col, tile.get() + r * tile_row, n);
      }
  return true;
}

std::uint8_t float_to_byte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0));
}

// Sample `s` of `count` pixels from the start of row y, scaled to 8 bits
// (palette indices are returned unscaled when `index` is set). More pixels
// than a row holds run on into the next rows, which is right when rows end
// on a whole byte (see convert).
void sample_row(const Raw& raw, std::uint32_t y, int s, bool index, std::uint8_t* out, std::size_t count) {
  const Layout& l = raw.lay;
  const int plane = l.planes == 1 ? 0 : s;
  const std::uint32_t stride = l.planes == 1 ? l.spp : 1;  // samples per pixel in this plane
  const std::uint32_t first = l.planes == 1 ? static_cast<std::uint32_t>(s) : 0;
  const std::uint8_t* row = raw.row(plane, y);
  for (std::size_t x = 0; x < count; ++x) {
    const std::uint64_t k = std::uint64_t{x} * stride + first;  // sample number in the row
    std::uint32_t v8 = 0;
    if (l.bps < 8) {
      const std::uint64_t bit = k * l.bps;
      const std::uint32_t raw_v = (row[bit / 8] >> (8 - l.bps - bit % 8)) & ((1u << l.bps) - 1);
      v8 = index ? raw_v : raw_v * 255 / ((1u << l.bps) - 1);
    } else if (l.bps == 8) {
      v8 = row[k];
    } else if (l.bps == 16) {
      std::uint16_t v;
      std::memcpy(&v, row + k * 2, 2);
      v8 = index ? v : (std::uint32_t{v} * 255 + 32767) / 65535;
    } else if (l.format == SAMPLEFORMAT_IEEEFP && l.bps == 32) {
      float v;
      std::memcpy(&v, row + k * 4, 4);
      v8 = float_to_byte(v);
    } else if (l.format == SAMPLEFORMAT_IEEEFP) {
      double v;
      std::memcpy(&v, row + k * 8, 8);
      v8 = float_to_byte(v);
    } else {
      std::uint32_t v;
      std::memcpy(&v, row + k * 4, 4);
      v8 = static_cast<std::uint32_t>((std::uint64_t{v} * 255 + 2147483647) / 4294967295u);
    }
    if (l.photometric == PHOTOMETRIC_MINISWHITE) v8 = 255 - v8;
    out[x] = static_cast<std::uint8_t>(v8);
  }
}

Result<RgbImage> convert(TIFF* tif, const Raw& raw) {
  const Layout& l = raw.lay;
  // Rows that end on a whole byte follow one another without a gap in the
  // samples: a run of them converts as one long row, so that a picture of
  // millions of one-pixel rows is not converted row by row.
  const std::uint64_t plane_px_bits = std::uint64_t{l.bps} * (l.planes == 1 ? l.spp : 1);
  const bool joined = product(l.width, plane_px_bits) % 8 == 0;
  const std::uint32_t run = joined ? std::clamp<std::uint32_t>(65536 / l.width, 1, l.height) : 1;
  RgbRows out(l.width, l.height);
  const std::size_t most = std::size_t{run} * l.width;  // pixels of one run
  std::vector<std::uint8_t> ch(most * 3);
  std::uint8_t* c0 = ch.data();
  std::uint8_t* c1 = c0 + most;
  std::uint8_t* c2 = c1 + most;

  std::uint16_t *mr = nullptr, *mg = nullptr, *mb = nullptr;
  bool map16 = false;
  if (l.photometric == PHOTOMETRIC_PALETTE) {
    if (l.bps > 8 || l.format != SAMPLEFORMAT_UINT || !TIFFGetField(tif, TIFFTAG_COLORMAP, &mr, &mg, &mb))
      return err(msg::TIFF_BAD_PALETTE);
    // Old writers store 8-bit colour maps; any entry above 255 means 16-bit.
    for (std::uint32_t i = 0; i < (1u << l.bps); ++i) map16 |= mr[i] > 255 || mg[i] > 255 || mb[i] > 255;
  }
  auto map = [map16](std::uint16_t v) {
    return static_cast<std::uint8_t>(map16 ? (std::uint32_t{v} * 255 + 32767) / 65535 : v);
  };

  for (std::uint32_t y = 0; y < l.height; y += run) {
    const std::uint32_t rows = std::min(run, l.height - y);
    const std::size_t n = std::size_t{rows} * l.width;
    std::uint8_t* dst = out.through(y + rows - 1) + std::size_t{y} * out.stride();
    if (l.photometric == PHOTOMETRIC_RGB) {
      sample_row(raw, y, 0, false, c0, n);
      sample_row(raw, y, 1, false, c1, n);
      sample_row(raw, y, 2, false, c2, n);
      for (std::size_t x = 0; x < n; ++x, dst += 3) {
        dst[0] = c0[x];
        dst[1] = c1[x];
        dst[2] = c2[x];
      }
    } else if (l.photometric == PHOTOMETRIC_PALETTE) {
      sample_row(raw, y, 0, true, c0, n);
      for (std::size_t x = 0; x < n; ++x, dst += 3) {
        dst[0] = map(mr[c0[x]]);
        dst[1] = map(mg[c0[x]]);
        dst[2] = map(mb[c0[x]]);
      }
    } else {
      sample_row(raw, y, 0, false, c0, n);
      for (std::size_t x = 0; x < n; ++x, dst += 3) dst[0] = dst[1] = dst[2] = c0[x];
    }
  }
  return std::move(out).take();
}

// libtiff's RGBA reader for the colour models read above does not cover. The
// requested orientation is the picture's own, so no flip is applied.
Result<RgbImage> read_rgba(TIFF* tif, const Layout& l, const TiffLog& log, Budget& budget) {
  char why[1024] = {};
  if (!TIFFRGBAImageOK(tif, why)) return err(why[0] != '\0' ? why : msg::TIFF_COLOUR_UNSUPPORTED);
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const std::uint64_t raster_bytes = product(l.width, l.height, 4);
  if (std::string w = check_picture_size(l.width, l.height, raster_bytes); !w.empty()) return err(w);
  // The raster and the RGB picture, alive together.
  if (!budget.charge(raster_bytes + product(l.width, l.height, 3))) return err(budget.refusal());
  // Untouched until libtiff writes it, strip by strip or tile by tile; on
  // success it has written every pixel.
  const std::size_t pixels = std::size_t{l.width} * l.height;
  const auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
  // Stop at the first bad strip or tile: a damaged file is an error, not a
  // picture with holes.
  if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster.get(), orientation, 1) || log.damaged)
    return err(!log.message.empty() ? log.message : msg::TIFF_READ_FAILED);
  RgbRows out(l.width, l.height);
  for (std::uint32_t y = 0; y < l.height; ++y) {
    const std::uint32_t* src = raster.get() + std::size_t{y} * l.width;
    std::uint8_t* dst = out.row(y);
    for (std::uint32_t x = 0; x < l.width; ++x, dst += 3) {
      dst[0] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
      dst[1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
      dst[2] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
    }
  }
  return std::move(out).take();
}

// A refusal for sample formats no reader here decodes as they are meant:
// empty when the samples are unsigned integers (or untyped), or floats of
// 32 or 64 bits in a grey or RGB picture (`own`: read by this file's code).
std::string sample_format_refusal(const Layout& l, bool own) {
  switch (l.format) {
    case SAMPLEFORMAT_INT: return msg::TIFF_SIGNED_SAMPLES;
    case SAMPLEFORMAT_COMPLEXINT:
    case SAMPLEFORMAT_COMPLEXIEEEFP: return msg::TIFF_COMPLEX_SAMPLES;
    case SAMPLEFORMAT_IEEEFP: return own ? std::string() : fill(msg::TIFF_FLOAT_SAMPLES, l.bps);
    default: return {};
  }
}

}  // namespace

Result<RgbImage> tiff(const std::string& path, Budget& budget) {
  TiffLog log;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> opts(TIFFOpenOptionsAlloc());
  if (!opts) return err(msg::TIFF_INIT_FAILED);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_tiff_error, &log);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &log);
  // libtiff's own buffers (strip tables, decoded strips) stay under the
  // limits too: each alone, and all together where the library counts them.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(MAX_DECODED_BYTES));
#if TIFFLIB_VERSION >= 20230908
  TIFFOpenOptionsSetMaxCumulatedMemAlloc(opts.get(), static_cast<tmsize_t>(DECODE_BUDGET_BYTES));
#endif
  auto opened = open_input(path);
  if (!opened) return std::move(opened).take_error();
  // Once open, TIFFClose closes the descriptor; a failed open leaves it to us.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpenExt(opened->fd.get(), path.c_str(), "rm", opts.get()));
  if (!tif) return err(!log.message.empty() ? log.message : msg::TIFF_OPEN_FAILED);
  opened->fd.release();
  TIFF* t = tif.get();

  Layout l;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height))
    return err(!log.message.empty() ? log.message : msg::TIFF_WITHOUT_SIZE);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (l.spp == 0 || l.bps == 0 || l.bps > 64) return err(msg::TIFF_BAD_SAMPLES);

  l.planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
  const std::uint64_t px_bits = std::uint64_t{l.bps} * (l.planes == 1 ? l.spp : 1);
  l.row_bytes = (product(l.width, px_bits) + 7) / 8;
  // The stored samples are held whole beside the RGB picture.
  const std::uint64_t stored_bytes = product(l.row_bytes, l.height, static_cast<std::uint64_t>(l.planes));
  if (std::string why = check_picture_size(l.width, l.height, stored_bytes); !why.empty()) return err(why);
  l.plane_bytes = l.row_bytes * l.height;
  if (l.width == 0 || l.height == 0) return RgbImage{};
  // Damage found while the directory was read (a short offset table ...).
  if (log.damaged) return err(log.message);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // Recalculated byte counts are the rows' sizes: exact only for raw rows.
  if (!log.rebuilt_counts.empty() && compression != COMPRESSION_NONE) return err(log.rebuilt_counts);
  if (std::string why = check_data_table(t, opened->size); !why.empty()) return err(why);
  // What libtiff holds while it reads: one stored block and one decoded one.
  const std::uint64_t block = TIFFIsTiled(t) ? TIFFTileSize64(t) : TIFFStripSize64(t);
  const Charge library(budget, largest_stored_block(t, opened->size) + std::min(block, MAX_DECODED_BYTES));
  if (!library.ok()) return err(budget.refusal());

  const bool own = (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE ||
                    l.photometric == PHOTOMETRIC_PALETTE ||
                    (l.photometric == PHOTOMETRIC_RGB && l.spp >= 3)) &&
                   supported_samples(l);
  if (std::string why = sample_format_refusal(l, own); !why.empty()) return err(why);
  if (!own || compression == COMPRESSION_OJPEG) return read_rgba(t, l, log, budget);

  // The stored samples, the RGB picture and one decoded block: the tile buffer
  // of a tiled file (strips decode straight into the samples).
  if (!budget.charge(stored_bytes + product(l.width, l.height, 3) + std::min(block, MAX_DECODED_BYTES)))
    return err(budget.refusal());
  Raw raw;
  raw.lay = l;
  raw.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(l.plane_bytes * static_cast<std::uint64_t>(l.planes));
  if (!(TIFFIsTiled(t) ? read_tiles(t, raw) : read_strips(t, raw)) || log.damaged)
    return err(!log.message.empty() ? log.message : msg::TIFF_READ_FAILED);
  return convert(t, raw);
}

}  // namespace vorn::ocr::decode
