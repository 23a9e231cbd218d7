// Small image files for decoding tests, written with the same libraries the
// decoder reads them with (libpng, libtiff, libjpeg) or byte by byte (BMP).
// Each writer throws std::runtime_error when the file cannot be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// `n` pseudo-random bytes, the same for the same seed.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed);

// PNG of the given libpng colour type (PNG_COLOR_TYPE_*) and bit depth.
// Depths up to 8 take packed rows in `samples`, depth 16 one value per
// sample in `samples16`. A width or height of 0 writes the header only.
struct PngLayout {
  std::uint32_t width = 0, height = 0;
  int color_type = 2;  // PNG_COLOR_TYPE_RGB
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> samples{};     // bit depth <= 8: packed rows
  std::vector<std::uint16_t> samples16{};  // bit depth 16: one value per sample
  std::vector<std::uint8_t> palette{};     // R, G, B per entry
  std::vector<std::uint8_t> trns{};        // palette alpha values
  bool header_only = false;              // header, one token IDAT, no pixel rows
  bool all_filters = false;              // let libpng pick any row filter, at any depth
};
void write_png(const std::string& path, const PngLayout& layout);

// The RGB bytes libpng itself makes of a PNG file, with the conversions the
// service promises (palette and grey expanded, 16 bits scaled, alpha
// dropped): the reference for the service's own PNG decoding. Throws
// std::runtime_error when libpng fails.
std::vector<std::uint8_t> libpng_rgb(const std::string& path);

// The zlib stream of `raw` (filter bytes and rows as stored) at the given
// compression level.
std::vector<std::uint8_t> zlib_bytes(const std::vector<std::uint8_t>& raw, int level = 9);

// A PNG built chunk by chunk: the signature, then each chunk as given. A
// chunk's `length` is written as is (it may claim more than `data`); its CRC
// covers the type and `data`.
struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data{};
  std::int64_t length = -1;  // -1: the size of `data`
};
std::vector<std::uint8_t> png_from_chunks(const std::vector<PngChunk>& chunks);
// The 13 data bytes of an IHDR chunk.
std::vector<std::uint8_t> png_ihdr(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type);

// TIFF with one directory. Samples are given per pixel (contiguous) even when
// `separate` asks for planar storage; the writer splits them. A JPEG-
// compressed YCbCr picture takes RGB samples (libjpeg converts them).
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 3, bps = 8;
  std::uint16_t photometric = 2;   // PHOTOMETRIC_RGB
  std::uint16_t sample_format = 1; // SAMPLEFORMAT_UINT
  std::uint16_t compression = 1;   // COMPRESSION_NONE
  std::uint16_t extra = 0;         // EXTRASAMPLE_* of a 4th/2nd sample, 0 for none
  bool separate = false;
  std::uint32_t tile = 0;          // tile side (multiple of 16), 0 for strips
  std::uint32_t rows_per_strip = 2;
  std::vector<std::uint8_t> bytes{}; // rows as stored, host byte order
  std::vector<std::uint16_t> colormap{};  // 3 * 2^bps entries for palette pictures
  std::uint16_t predictor = 0;     // PREDICTOR_* for LZW and Deflate, 0 for none
  std::string software{};          // written as the Software tag when not empty
};
void write_tiff(const std::string& path, const TiffLayout& layout);

// JPEG at quality 100 without chroma subsampling, written with libjpeg.
struct JpegLayout {
  std::uint32_t width = 0, height = 0;
  int components = 3;        // 1 grey, 3 RGB, 4 CMYK samples as given
  bool ycck = false;         // 4 components: stored as YCCK instead of CMYK
  bool adobe = true;         // 4 components: with Adobe's APP14 segment
  bool progressive = false;
  // Grey only: progressive with one scan per coefficient band and bit (704
  // scans).
  bool every_bit_its_own_scan = false;
  std::vector<std::uint8_t> pixels{};
};
void write_jpeg(const std::string& path, const JpegLayout& layout);
// JPEG from RGB bytes or grey bytes.
void write_jpeg(const std::string& path, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& pixels, bool grey);

// Uncompressed BMP from RGB(A) bytes, 24 or 32 bits per pixel, stored
// bottom-up unless `top_down`.
void write_bmp(const std::string& path, std::int32_t width, std::int32_t height,
               const std::vector<std::uint8_t>& pixels, int bits, bool top_down);
// The file header and the first 40 bytes of the info header alone, claiming
// the given size: an info header of `info_size` bytes followed by
// `masks_size` bytes of bit-field masks, then the pixel data (16 bits and
// up). By default the 54 bytes of an uncompressed BMP.
std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, int bits, bool top_down,
                                     std::uint32_t info_size = 40, std::uint32_t compression = 0,
                                     std::uint32_t masks_size = 0);

// A run-length encoded BMP (bits 8: RLE8, bits 4: RLE4) with the palette
// given as B, G, R, 0 per entry and the encoded pixel stream as is.
std::vector<std::uint8_t> rle_bmp(std::int32_t width, std::int32_t height, int bits,
                                  const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& stream);

// An uncompressed palette BMP of 1, 4 or 8 bits: `palette` as B, G, R per
// entry and `indices` one per pixel, top row first, stored bottom-up. An
// OS/2 1.x file has the 12-byte header and 3-byte palette entries. `offset`
// replaces the pixel data's offset when set; `colours_used` is written into
// a Windows header as is.
struct PaletteBmp {
  std::int32_t width = 0, height = 0;
  int bits = 8;
  std::vector<std::uint8_t> palette{};
  std::vector<std::uint8_t> indices{};
  bool os2 = false;
  std::int64_t offset = -1;
  std::uint32_t colours_used = 0;
};
std::vector<std::uint8_t> palette_bmp(const PaletteBmp& layout);

// A BMP of 16- or 32-bit pixels with bit-field masks (compression 3, or 6
// when `alpha_mask` is set), bottom-up. `header` is 40 (the masks follow it)
// or 56, 108 or 124 (the masks inside it). `words` holds one pixel value per
// pixel, top row first.
struct BitFieldBmp {
  std::int32_t width = 0, height = 0;
  int bits = 16;
  std::uint32_t header = 40;
  std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  std::uint32_t alpha_mask = 0;
  std::vector<std::uint32_t> words{};
};
std::vector<std::uint8_t> bit_field_bmp(const BitFieldBmp& layout);

// Rewrites the value count of an entry of the first directory of a
// little-endian TIFF; false when the tag is not there.
bool set_tiff_tag_count(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint32_t count);

// Rewrites the type, value count and value (or value offset) fields of an
// entry of the first directory of a little-endian TIFF as given; false when
// the tag is not there.
bool set_tiff_entry(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                    std::uint32_t value);

// The values of a SHORT or LONG entry of the first directory of a
// little-endian TIFF (empty when the tag is not there), and their rewriting
// in place: same type and count, `values` as many as the entry holds.
std::vector<std::uint32_t> tiff_values(const std::vector<std::uint8_t>& bytes, std::uint16_t tag);
bool set_tiff_values(std::vector<std::uint8_t>& bytes, std::uint16_t tag, const std::vector<std::uint32_t>& values);

// Takes the entry of `tag` out of the first directory of a little-endian
// TIFF: the entries after it move up, the directory keeps its place and
// size (zeros after the next-directory offset). False when it is not there.
bool remove_tiff_tag(std::vector<std::uint8_t>& bytes, std::uint16_t tag);

// Rewrites a one-value SHORT or LONG entry of the first directory of a
// little-endian TIFF held in `bytes` (as a LONG); false when it is not there.
bool patch_tiff_tag(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint32_t value);
// Rewrites the height and width of the first SOF marker of a JPEG.
bool patch_jpeg_size(std::vector<std::uint8_t>& bytes, std::uint16_t width, std::uint16_t height);

// Raw bytes of a file.
std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace vorn::test
