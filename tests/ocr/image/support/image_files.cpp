/*
 * Builds the image files and byte buffers the decoder tests read, and reads PNGs back through
 * libpng as the reference result. PNG, TIFF and JPEG files are written through libpng, libtiff and
 * libjpeg. BMP files, and PNGs made from hand-built chunks, are assembled byte by byte. A set of
 * patch helpers then edits a finished buffer in place: TIFF directory entries and the size fields
 * of a JPEG frame header. This is how the tests build damaged or unusual inputs that the libraries
 * themselves would not write. The little-endian put16/put32 writers serve every BMP builder, and
 * tiff_entry locates the entry that every TIFF patch helper rewrites.
 */
#include "ocr/image/support/image_files.h"

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vorn::test {

// Each byte is the low 8 bits of one draw from a Mersenne Twister, so the same seed always gives
// the same bytes and a failing case can be repeated exactly.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

void write_png(const std::string& path, const PngLayout& s) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point, so it must be set before any libpng call
  // that can fail; that path destroys the write struct, closes the file and turns the error into
  // an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(png, f);
  // A test may store indices past the palette, as a damaged file would.
  png_set_check_for_invalid_index(png, 0);
  // Lets libpng pick any of the five row filters for each row instead of its default choice, so a
  // decoder sees every filter type.
  if (s.all_filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette bytes are taken as RGB triples; any bytes past the last whole triple are ignored.
  if (!s.palette.empty()) {
    std::vector<png_color> pal(s.palette.size() / 3);
    for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = {s.palette[3 * i], s.palette[3 * i + 1], s.palette[3 * i + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  }
  // The tRNS entries give one alpha per palette entry from the first; the null pointer means no
  // single transparent colour is set.
  if (!s.trns.empty())
    png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  png_write_info(png, info);
  // The header-only file gets no png_write_end; its IDAT and IEND are written by hand right after
  // the header.
  if (s.header_only) {
    // A reader stops its header at the first IDAT; give it one, then end.
    const png_byte idat[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), idat, sizeof idat);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  }
  // With a zero width or height nothing follows the header chunks, so the file has no image data
  // and no IEND.
  if (!s.header_only && s.width != 0 && s.height != 0) {
    const int channels = png_get_channels(png, info);
    // Packed bytes per row, rounded up to a whole byte: for example, grey at 2 bits and 13 pixels
    // wide gives (13*1*2+7)/8 = 4 bytes, and RGB at 16 bits and 40 pixels wide gives 240.
    const std::size_t row_bytes = (std::size_t{s.width} * channels * s.bit_depth + 7) / 8;
    std::vector<std::uint8_t> stored;
    if (s.bit_depth == 16) {  // PNG stores big-endian
      for (std::uint16_t v : s.samples16) {
        stored.push_back(static_cast<std::uint8_t>(v >> 8));
        stored.push_back(static_cast<std::uint8_t>(v & 0xFF));
      }
    } else {
      stored = s.samples;
    }
    // The samples must fill every row exactly; a short or long buffer throws rather than writing a
    // partial image.
    if (stored.size() != row_bytes * s.height) throw std::runtime_error("png sample count");
    std::vector<png_bytep> rows(s.height);
    for (std::uint32_t y = 0; y < s.height; ++y) rows[y] = stored.data() + y * row_bytes;
    // Rows hold the whole picture in row order; libpng itself splits them into the seven Adam7
    // passes when the header asks for interlacing.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Decodes a PNG with libpng alone into 8-bit RGB, three bytes per pixel in row-major order, as the
// reference the service's decoder must match byte for byte.
std::vector<std::uint8_t> libpng_rgb(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> rgb;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    throw std::runtime_error("libpng failed reading " + path);
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  // The transforms must all be requested before png_read_update_info. Palette and low-depth grey
  // expand to 8 bits, 16-bit samples are scaled down, any alpha is dropped and grey is copied into
  // R, G and B, so each colour type ends as three channels.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_scale_16(png);
  png_set_strip_alpha(png);
  if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  // Without this, png_read_image on an interlaced file would return each Adam7 pass separately
  // instead of whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  rgb.resize(std::size_t{w} * h * 3);
  rows.resize(h);
  // Each row pointer points into the single output buffer, so libpng writes straight into the
  // returned vector.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgb.data() + std::size_t{y} * w * 3;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return rgb;
}

std::vector<std::uint8_t> zlib_bytes(const std::vector<std::uint8_t>& raw, int level) {
  // compressBound gives the largest possible output; compress2 then lowers size to the length it
  // really wrote, and the vector is cut to that length.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
    throw std::runtime_error("zlib failed");
  out.resize(size);
  return out;
}

// Writes a TIFF through libtiff from pixel bytes given interleaved (contiguous), whatever planar
// layout the file is to use.
void write_tiff(const std::string& path, const TiffLayout& s) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) throw std::runtime_error("cannot create " + path);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sample_format);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  // JPEG's own colour model: libjpeg takes RGB rows and stores YCbCr.
  if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (s.extra != 0) {
    std::uint16_t extra = s.extra;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (s.predictor != 0) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
  if (!s.software.empty()) TIFFSetField(t, TIFFTAG_SOFTWARE, s.software.c_str());
  if (!s.colormap.empty()) {
    const std::size_t n = s.colormap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
  }
  // In separate layout each sample is its own plane of one sample per pixel. For example, 8-bit
  // RGB with a width of 5 gives px_bits 24 and 15 row bytes when contiguous, but px_bits 8 and 5
  // row bytes in each of three planes when separate.
  const int planes = s.separate ? s.spp : 1;
  const std::size_t px_bits = std::size_t{s.bps} * (s.separate ? 1 : s.spp);
  const std::size_t row_bytes = (s.width * px_bits + 7) / 8;
  const std::size_t sample_bytes = s.bps / 8;
  // Stored layout per plane.
  std::vector<std::vector<std::uint8_t>> plane(planes, std::vector<std::uint8_t>(row_bytes * s.height));
  // Splits the interleaved input into planes: sample p of pixel px moves from (px*spp+p) to px in
  // plane p.
  if (s.separate) {
    for (std::size_t px = 0; px < std::size_t{s.width} * s.height; ++px)
      for (int p = 0; p < planes; ++p)
        std::memcpy(plane[p].data() + px * sample_bytes, s.bytes.data() + (px * s.spp + p) * sample_bytes,
                    sample_bytes);
  } else {
    plane[0] = s.bytes;
  }
  bool ok = true;
  if (s.tile != 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
    // Each tile is a fixed square whatever the image size, so tiles at the right and bottom edges
    // are zero-filled past the picture.
    const std::size_t tile_row = (s.tile * px_bits + 7) / 8;
    std::vector<std::uint8_t> tile(tile_row * s.tile);
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < s.height; y += s.tile)
        for (std::uint32_t x = 0; x < s.width; x += s.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          // The byte offset of the tile's first pixel in a row; the copy is clipped to what is
          // left of the row. For example, 8-bit grey 10 wide with 16-pixel tiles copies 10 bytes
          // per row and leaves 6 zeros.
          const std::size_t col = x * px_bits / 8;
          for (std::uint32_t r = 0; r < s.tile && y + r < s.height; ++r)
            std::memcpy(tile.data() + r * tile_row, plane[p].data() + (y + r) * row_bytes + col,
                        std::min(tile_row, row_bytes - col));
          // Failures are gathered rather than thrown here, so the TIFF handle is still closed on
          // the way out before the error is raised.
          ok &= TIFFWriteTile(t, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)) >= 0;
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    // Planes are written one after another, and within each plane the scanlines go from top to
    // bottom.
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < s.height; ++y)
        ok &= TIFFWriteScanline(t, plane[p].data() + y * row_bytes, y, static_cast<std::uint16_t>(p)) >= 0;
  }
  TIFFClose(t);
  if (!ok) throw std::runtime_error("libtiff failed writing " + path);
}

// Compresses into a buffer that libjpeg allocates, then writes it to the file. With jpeg_std_error
// a fatal libjpeg error ends the process rather than returning.
void write_jpeg(const std::string& path, const JpegLayout& layout) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = layout.width;
  c.image_height = layout.height;
  c.input_components = layout.components;
  // One component is treated as grey, three as RGB, and any other count as CMYK input.
  c.in_color_space = layout.components == 1 ? JCS_GRAYSCALE : layout.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  // Four-component data is stored as either YCCK or plain CMYK, and the Adobe marker is written
  // only when the layout asks for it.
  if (layout.components == 4) {
    jpeg_set_colorspace(&c, layout.ycck ? JCS_YCCK : JCS_CMYK);
    c.write_Adobe_marker = layout.adobe ? TRUE : FALSE;
  }
  // 1x1 sampling on every component turns off chroma subsampling; together with quality 100 this
  // keeps the decoded pixels near the input.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_set_quality(&c, 100, TRUE);
  if (layout.progressive) jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> scans;
  // The scan list gives 64 coefficients times 11 bit positions, 704 scans in all, each for
  // component 0 only. The first scan of each coefficient has Ah 0 and Al 10, and each later one
  // refines bit Al with Ah = Al+1. The vector lives until the function returns because libjpeg
  // reads scan_info during compression.
  if (layout.every_bit_its_own_scan) {
    // The DC band, then each AC coefficient, from bit 10 (the most libjpeg takes) down to bit 0.
    for (int k = 0; k < 64; ++k)
      for (int bit = 10; bit >= 0; --bit) scans.push_back({1, {0}, k, k, bit == 10 ? 0 : bit + 1, bit});
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = std::size_t{layout.width} * layout.components;
  while (c.next_scanline < c.image_height) {
    // JSAMPROW is a non-const pointer; libjpeg only reads the row, so casting away const does not
    // change the pixels.
    JSAMPROW row = const_cast<std::uint8_t*>(layout.pixels.data()) + c.next_scanline * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  write_bytes(path, std::vector<std::uint8_t>(out, out + size));
  // The buffer came from jpeg_mem_dest's own allocation, so it is released with free, after its
  // bytes have been copied to the file.
  std::free(out);
}

void write_jpeg(const std::string& path, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& pixels, bool grey) {
  write_jpeg(path, JpegLayout{.width = width, .height = height, .components = grey ? 1 : 3, .pixels = pixels});
}

namespace {
// BMP fields are little-endian: low byte first.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
}  // namespace

// Builds a BMP with a 40-byte info header around a ready RLE stream. The pixel data starts right
// after the palette, and the image-size field is the stream's length. The colours-used count is
// palette.size()/4, since BMP stores each palette entry in four bytes. Any bit count other than 8
// is marked RLE4.
std::vector<std::uint8_t> rle_bmp(std::int32_t width, std::int32_t height, int bits,
                                  const std::vector<std::uint8_t>& palette, const std::vector<std::uint8_t>& stream) {
  const std::uint32_t header = 14 + 40 + static_cast<std::uint32_t>(palette.size());
  std::vector<std::uint8_t> b = {'B', 'M'};
  put32(b, header + static_cast<std::uint32_t>(stream.size()));
  put32(b, 0);
  put32(b, header);
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(width));
  put32(b, static_cast<std::uint32_t>(height));
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(bits));
  put32(b, bits == 8 ? 1 : 2);  // BI_RLE8 or BI_RLE4
  put32(b, static_cast<std::uint32_t>(stream.size()));
  // The two resolution fields.
  put32(b, 2835);
  put32(b, 2835);
  put32(b, static_cast<std::uint32_t>(palette.size() / 4));
  put32(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

// Emits exactly 54 bytes: the 14-byte file header and the first 40 bytes of the info header,
// whatever info_size says. A caller with a longer header or masks pads the rest itself.
std::vector<std::uint8_t> bmp_header(std::int32_t width, std::int32_t height, int bits, bool top_down,
                                     std::uint32_t info_size, std::uint32_t compression, std::uint32_t masks_size) {
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits is 9 bytes, rounded up to 12.
  const std::uint32_t row = (static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bits / 8) + 3) & ~3u;
  const std::uint32_t data = row * static_cast<std::uint32_t>(height);
  const std::uint32_t header = 14 + info_size + masks_size;
  std::vector<std::uint8_t> b = {'B', 'M'};
  put32(b, header + data);
  put32(b, 0);
  put32(b, header);
  put32(b, info_size);
  put32(b, static_cast<std::uint32_t>(width));
  // A negative height marks a top-down BMP; a positive one marks rows stored bottom row first.
  put32(b, static_cast<std::uint32_t>(top_down ? -height : height));
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(bits));
  put32(b, compression);
  put32(b, data);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
  return b;
}

// The input is RGB or RGBA rows, top row first; each pixel is swapped to B, G, R (then A), and
// each row is zero-padded to the 4-byte stride.
void write_bmp(const std::string& path, std::int32_t width, std::int32_t height,
               const std::vector<std::uint8_t>& pixels, int bits, bool top_down) {
  const int in_px = bits / 8;
  const std::size_t row = (static_cast<std::size_t>(width) * in_px + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> b = bmp_header(width, height, bits, top_down);
  for (std::int32_t r = 0; r < height; ++r) {
    // For a bottom-up file the first row written is the picture's last row.
    const std::int32_t y = top_down ? r : height - 1 - r;
    const std::size_t start = b.size();
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = pixels.data() + (std::size_t(y) * width + x) * in_px;
      b.push_back(p[2]);  // B G R (A)
      b.push_back(p[1]);
      b.push_back(p[0]);
      if (in_px == 4) b.push_back(p[3]);
    }
    b.resize(start + row, 0);
  }
  write_bytes(path, b);
}

// The 13-byte IHDR body: width and height big-endian, then bit depth and colour type, with
// compression, filter and interlace all 0, which makes the image non-interlaced.
std::vector<std::uint8_t> png_ihdr(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type) {
  return {std::uint8_t(width >> 24), std::uint8_t(width >> 16), std::uint8_t(width >> 8), std::uint8_t(width),
          std::uint8_t(height >> 24), std::uint8_t(height >> 16), std::uint8_t(height >> 8), std::uint8_t(height),
          std::uint8_t(bit_depth), std::uint8_t(color_type), 0, 0, 0};
}

// Writes the PNG signature, then for each chunk its length, type, data and a CRC.
std::vector<std::uint8_t> png_from_chunks(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [&](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(std::uint8_t(v >> (8 * k)));
  };
  for (const auto& c : chunks) {
    // A non-negative length in the chunk replaces the true length in the length field only; the
    // data is still written in full, so the field can disagree with the bytes.
    be32(c.length >= 0 ? std::uint32_t(c.length) : std::uint32_t(c.data.size()));
    const std::size_t start = b.size();
    b.insert(b.end(), c.type.begin(), c.type.end());
    b.insert(b.end(), c.data.begin(), c.data.end());
    // The CRC covers the type and data just written, so it is always right for the bytes as
    // stored.
    be32(std::uint32_t(crc32(0, b.data() + start, static_cast<uInt>(b.size() - start))));
  }
  return b;
}

// Builds a palette BMP with either the 12-byte OS/2 core header (16-bit size fields, 3-byte
// palette entries) or the 40-byte header (4-byte entries padded with a zero).
std::vector<std::uint8_t> palette_bmp(const PaletteBmp& s) {
  const std::uint32_t header = s.os2 ? 12 : 40, entry = s.os2 ? 3 : 4;
  const std::uint32_t entries = static_cast<std::uint32_t>(s.palette.size() / 3);
  const std::uint32_t natural = 14 + header + entries * entry;
  // The stride is the row's bits rounded up to 32: 5 pixels at 4 bits is 20 bits, which gives 4
  // bytes.
  const std::uint32_t stride = (static_cast<std::uint32_t>(s.width) * s.bits + 31) / 32 * 4;
  const std::uint32_t rows = static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height);
  std::vector<std::uint8_t> b = {'B', 'M'};
  put32(b, natural + stride * rows);
  put32(b, 0);
  // A non-negative offset overrides the pixel-data offset field, even though the data still begins
  // right after the palette.
  put32(b, s.offset >= 0 ? static_cast<std::uint32_t>(s.offset) : natural);
  put32(b, header);
  if (s.os2) {
    put16(b, static_cast<std::uint32_t>(s.width));
    put16(b, static_cast<std::uint32_t>(s.height));
    put16(b, 1);
    put16(b, static_cast<std::uint32_t>(s.bits));
  } else {
    put32(b, static_cast<std::uint32_t>(s.width));
    put32(b, static_cast<std::uint32_t>(s.height));
    put16(b, 1);
    put16(b, static_cast<std::uint32_t>(s.bits));
    put32(b, 0);  // BI_RGB
    put32(b, stride * rows);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, s.colours_used);
    put32(b, 0);
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The three palette bytes are copied in the order given.
    b.insert(b.end(), s.palette.begin() + 3 * i, s.palette.begin() + 3 * i + 3);
    if (!s.os2) b.push_back(0);
  }
  for (std::uint32_t r = 0; r < rows; ++r) {
    // A negative height writes rows in picture order (top-down); otherwise the last picture row
    // comes first.
    const std::uint32_t y = s.height < 0 ? r : rows - 1 - r;
    std::vector<std::uint8_t> row(stride, 0);
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(s.width); ++x) {
      const std::uint32_t bit = x * s.bits;
      // Indices are packed most significant bits first: at 4 bits, pixel 0 goes in the high nibble
      // (shift 4) and pixel 1 in the low nibble (shift 0).
      row[bit / 8] |= std::uint8_t(s.indices[y * s.width + x] << (8 - s.bits - bit % 8));
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// Builds a BMP whose pixels are raw little-endian words decoded through bit masks, with rows
// stored bottom up.
std::vector<std::uint8_t> bit_field_bmp(const BitFieldBmp& s) {
  const std::uint32_t bytes = static_cast<std::uint32_t>(s.bits / 8);
  const std::uint32_t stride = (static_cast<std::uint32_t>(s.width) * bytes + 3) & ~3u;
  const std::uint32_t rows = static_cast<std::uint32_t>(s.height);
  const bool alpha = s.alpha_mask != 0;
  // With a 40-byte header the masks follow it: 12 bytes for three masks, or 16 with an alpha mask.
  // A longer header holds the masks inside itself, and they land right after the header's first 40
  // bytes, which is where bmp_header stops.
  const std::uint32_t after = s.header == 40 ? (alpha ? 16 : 12) : 0;  // masks after the header
  const std::uint32_t offset = 14 + s.header + after;
  // Compression 6 is BI_ALPHABITFIELDS, 3 BI_BITFIELDS.
  std::vector<std::uint8_t> b = bmp_header(s.width, s.height, s.bits, false, s.header, alpha ? 6 : 3, after);
  for (std::uint32_t m : s.masks) put32(b, m);
  // A header longer than 40 bytes has an alpha-mask field, so it is always written there, even
  // when the mask is zero.
  if (alpha || s.header > 40) put32(b, s.alpha_mask);
  b.resize(offset, 0);  // the rest of a longer header
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t y = rows - 1 - r;
    const std::size_t start = b.size();
    for (std::int32_t x = 0; x < s.width; ++x) {
      const std::uint32_t v = s.words[std::size_t{y} * s.width + x];
      // Only the low bits/8 bytes of each word are stored, low byte first; with 16 bits and a
      // width of 3 that gives 6 bytes, padded to a stride of 8.
      for (std::uint32_t k = 0; k < bytes; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    b.resize(start + stride, 0);
  }
  return b;
}

namespace {
// The byte offset of `tag`'s entry in the first directory of a little-endian
// TIFF, or 0 when it is not there.
std::size_t tiff_entry(const std::vector<std::uint8_t>& b, std::uint16_t tag) {
  auto get16 = [&](std::size_t at) { return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8; };
  // Only little-endian ('I') files are searched. An offset of 0 can stand for "missing" because a
  // real entry always lies past the 8-byte header.
  if (b.size() < 8 || b[0] != 'I') return 0;
  // The first directory's offset is the 32-bit value at bytes 4 to 7. The directory begins with a
  // 16-bit entry count, followed by 12-byte entries whose first two bytes are the tag.
  const std::size_t ifd = get16(4) | get16(6) << 16;
  const std::size_t n = get16(ifd);
  for (std::size_t i = 0; i < n; ++i)
    if (get16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
  return 0;
}

void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = (v >> (8 * k)) & 0xFF;
}

std::uint32_t get_le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | b[at + k];
  return v;
}

// Where the values of a SHORT or LONG entry lie, their size and count; false
// for another type or a missing tag.
bool value_place(const std::vector<std::uint8_t>& b, std::uint16_t tag, std::size_t& at, int& size,
                 std::uint32_t& count) {
  const std::size_t e = tiff_entry(b, tag);
  if (e == 0) return false;
  const std::uint32_t type = get_le(b, e + 2, 2);
  if (type != 3 && type != 4) return false;
  // Type 3 is SHORT (2 bytes) and type 4 is LONG (4 bytes).
  size = type == 3 ? 2 : 4;
  count = get_le(b, e + 4, 4);
  // Values that fit in 4 bytes sit inline in the entry, and larger ones sit at the offset stored
  // there. For example, 2 SHORTs (4 bytes) are inline, while 3 SHORTs (6 bytes) are read from the
  // offset. The 64-bit arithmetic keeps a huge count from wrapping around.
  at = std::uint64_t{count} * size <= 4 ? e + 8 : get_le(b, e + 8, 4);
  return at + std::uint64_t{count} * size <= b.size();
}
}  // namespace

// Overwrites the entry's type, count and 4-byte value field as raw numbers; no data elsewhere in
// the file is moved or checked.
bool set_tiff_entry(std::vector<std::uint8_t>& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                    std::uint32_t value) {
  const std::size_t e = tiff_entry(b, tag);
  if (e == 0) return false;
  b[e + 2] = type & 0xFF;
  b[e + 3] = type >> 8;
  put_le32(b, e + 4, count);
  put_le32(b, e + 8, value);
  return true;
}

std::vector<std::uint32_t> tiff_values(const std::vector<std::uint8_t>& b, std::uint16_t tag) {
  std::size_t at = 0;
  int size = 0;
  std::uint32_t count = 0;
  if (!value_place(b, tag, at, size, count)) return {};
  std::vector<std::uint32_t> values(count);
  for (std::uint32_t i = 0; i < count; ++i) values[i] = get_le(b, at + i * size, size);
  return values;
}

bool set_tiff_values(std::vector<std::uint8_t>& b, std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  std::size_t at = 0;
  int size = 0;
  std::uint32_t count = 0;
  // The new values must match the stored count. Each one is written little-endian in the entry's
  // own width, so only the low 16 bits of a value reach a SHORT.
  if (!value_place(b, tag, at, size, count) || values.size() != count) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    for (int k = 0; k < size; ++k) b[at + i * size + k] = (values[i] >> (8 * k)) & 0xFF;
  return true;
}

// Only the count changes; the value field stays as it was, even if the new count changes whether a
// reader takes it as inline values or an offset.
bool set_tiff_tag_count(std::vector<std::uint8_t>& b, std::uint16_t tag, std::uint32_t count) {
  const std::size_t e = tiff_entry(b, tag);
  if (e == 0) return false;
  put_le32(b, e + 4, count);
  return true;
}

bool remove_tiff_tag(std::vector<std::uint8_t>& b, std::uint16_t tag) {
  const std::size_t e = tiff_entry(b, tag);
  if (e == 0) return false;
  const std::size_t ifd = get_le(b, 4, 4);
  const std::size_t n = get_le(b, ifd, 2);
  // Later entries and the next-directory offset move 12 bytes earlier, the freed 12 bytes at the
  // end are zeroed, and the entry count drops by one; the buffer keeps its size.
  const std::size_t end = ifd + 2 + 12 * n + 4;  // the entries and the next-directory offset
  std::copy(b.begin() + e + 12, b.begin() + end, b.begin() + e);
  std::fill(b.begin() + end - 12, b.begin() + end, 0);
  b[ifd] = (n - 1) & 0xFF;
  b[ifd + 1] = (n - 1) >> 8;
  return true;
}

bool patch_tiff_tag(std::vector<std::uint8_t>& b, std::uint16_t tag, std::uint32_t value) {
  const std::size_t e = tiff_entry(b, tag);
  // Only an entry with a count of 1 is patched, so the new value always fits inline.
  if (e == 0 || (b[e + 4] | b[e + 5] << 8 | b[e + 6] << 16 | b[e + 7] << 24) != 1) return false;
  b[e + 2] = 4;  // now a LONG, whatever it was
  b[e + 3] = 0;
  put_le32(b, e + 8, value);
  return true;
}

bool patch_jpeg_size(std::vector<std::uint8_t>& b, std::uint16_t width, std::uint16_t height) {
  // Finds the first SOF0, SOF1 or SOF2 marker after the start-of-image marker. Its segment holds a
  // 2-byte length and a 1-byte precision, then height and width big-endian at i+5 to i+8; the loop
  // bound keeps those four bytes inside the buffer.
  for (std::size_t i = 2; i + 8 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) {
      b[i + 5] = height >> 8;
      b[i + 6] = height & 0xFF;
      b[i + 7] = width >> 8;
      b[i + 8] = width & 0xFF;
      return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Reads the whole file as raw bytes, with no text-mode translation.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  // The file is created or truncated first; a failed open or write leaves the stream failed, which
  // the check below turns into an exception.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace vorn::test
