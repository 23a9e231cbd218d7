/*
 * Tests load_rgb_image, which picks a PNG, TIFF, BMP or JPEG decoder from the file name's
 * extension and returns an 8-bit RGB picture or an error string. Each test writes a file into a
 * TempDir through the test helpers, often reads the bytes back, damages or patches them and
 * rewrites them, then calls the loader. Successes are compared pixel for pixel against row-major
 * RGB bytes. Most failures are compared against test::failure(path, reason): whole where the
 * loader chooses the wording, by prefix only where the decoder library supplies it. The last tests
 * call the size guards directly: check_decoded_size, check_picture_size, Budget with Charge, and
 * jpeg_scan_refusal.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <functional>
#include <filesystem>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ocr/image/image.h"
#include "ocr/image/decoders.h"
#include "ocr/image/support/image_files.h"
#include "ocr/image/support/load_checks.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// 3 x 2 picture with six distinct colours.
const Bytes kRgb = {255, 0, 0,  0, 255, 0,  0, 0, 255,  //
                    10, 20, 30, 200, 100, 50, 255, 255, 255};

// A 3 x 2 8-bit RGB layout carrying kRgb; tests copy it and change the size, the samples or the
// interlacing.
test::PngLayout rgb_png() {
  test::PngLayout s;
  s.width = 3;
  s.height = 2;
  s.color_type = PNG_COLOR_TYPE_RGB;
  s.samples = kRgb;
  return s;
}

// Grey values spread to R = G = B.
Bytes spread(const Bytes& grey) {
  // Each grey byte becomes three equal bytes, so {0, 128} gives {0,0,0,128,128,128}: the shape the
  // loader returns for grey inputs.
  Bytes out;
  for (auto v : grey) out.insert(out.end(), {v, v, v});
  return out;
}

// Requires success, a size of w x h and pixel bytes equal to the expected ones; `what` labels the
// case. An ASSERT here returns only from this helper, so the caller's loop still runs the
// remaining cases.
void expect_picture(const Result<RgbImage>& got, std::uint32_t w, std::uint32_t h, const Bytes& pixels,
                    const std::string& what) {
  ASSERT_TRUE(got.ok()) << what << ": " << got.error();
  EXPECT_EQ(got->width, w) << what;
  EXPECT_EQ(got->height, h) << what;
  EXPECT_EQ(got->pixels, pixels) << what;
}

// For failures whose wording comes from the decoder library: the error must start with the path
// prefix that test::failure builds for an empty reason and must carry more text after it, without
// pinning that text.
void expect_decode_failure(const std::string& path, const std::string& what) {
  auto got = load_rgb_image(path);
  ASSERT_FALSE(got.ok()) << what;
  const std::string prefix = test::failure(path, "");
  EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << what << ": " << got.error();
  EXPECT_GT(got.error().size(), prefix.size()) << what << ": the decoder's reason is missing";
}

// Every spelling of each extension, in any letter case, must reach its decoder. The JPEG is a flat
// 8 x 8 grey of 77 and must come back as an exact R = G = B spread, so equality is used instead of
// a tolerance.
TEST(LoadRgbImage, ExtensionPicksTheDecoderIgnoringCase) {
  TempDir dir;
  for (const char* name : {"a.png", "a.PNG", "b.apng", "c.PnG"}) {
    test::write_png(dir.file(name), rgb_png());
    expect_picture(load_rgb_image(dir.file(name)), 3, 2, kRgb, name);
  }
  test::TiffLayout tiff{.width = 3, .height = 2, .bytes = kRgb};
  for (const char* name : {"a.tif", "a.TIFF", "a.Tiff"}) {
    test::write_tiff(dir.file(name), tiff);
    expect_picture(load_rgb_image(dir.file(name)), 3, 2, kRgb, name);
  }
  for (const char* name : {"a.bmp", "a.BMP"}) {
    test::write_bmp(dir.file(name), 3, 2, kRgb, 24, false);
    expect_picture(load_rgb_image(dir.file(name)), 3, 2, kRgb, name);
  }
  const Bytes grey(64, 77);
  for (const char* name : {"a.jpg", "a.JPEG", "a.jfif", "a.JFIF"}) {
    test::write_jpeg(dir.file(name), 8, 8, grey, true);
    expect_picture(load_rgb_image(dir.file(name)), 8, 8, spread(grey), name);
  }
}

// Every file here holds a valid PNG, so a success would mean the content decided the decoder.
// Wrong extensions, no extension, a lone trailing dot, a name that is only ".png", and paths where
// ".png" belongs to the parent directory must all fail.
TEST(LoadRgbImage, ContentIsNeverSniffed) {
  TempDir dir;
  for (const char* name :
       {"png.jpg", "png.jpeg", "png.tif", "png.bmp", "png.gif", "png", "png.", ".png", ".PNG", "d.png/x", "d.png/.png"}) {
    // Only this case creates the directory d.png; the later "d.png/.png" case relies on it, so the
    // order of the names matters.
    if (std::string(name) == "d.png/x") std::filesystem::create_directory(dir.file("d.png"));
    test::write_png(dir.file(name), rgb_png());
    expect_decode_failure(dir.file(name), name);
  }
}

// Four unusable inputs per extension: a missing file, a directory, an empty file and 300 bytes of
// 'x'. Each must fail with a reason after the path prefix.
TEST(LoadRgbImage, MissingOrUnreadableFileFails) {
  TempDir dir;
  for (const char* name : {"none.png", "none.jpg", "none.tiff", "none.bmp"}) expect_decode_failure(dir.file(name), name);
  for (const char* name : {"dir.png", "dir.jpg", "dir.tif", "dir.bmp"}) {
    std::filesystem::create_directory(dir.file(name));
    expect_decode_failure(dir.file(name), name);
  }
  for (const char* name : {"empty.png", "empty.jpg", "empty.tif", "empty.bmp"})
    expect_decode_failure(dir.write(name, ""), name);
  for (const char* name : {"junk.png", "junk.jpg", "junk.tif", "junk.bmp"})
    expect_decode_failure(dir.write(name, std::string(300, 'x')), name);
}

// A FIFO would block open() until a writer came, and a device could stream
// forever: only regular files are read, and opening never waits.
TEST(LoadRgbImage, AnythingButARegularFileIsRefusedAtOnce) {
  // Each FIFO must get the exact not-a-regular-file reason through test::expect_failure, so it can
  // never reach a decoder that would block on it.
  TempDir dir;
  for (const char* name : {"fifo.png", "fifo.jpg", "fifo.tif", "fifo.bmp"}) {
    // Creates the pipe with mode 0600; the assertion stops the test when the filesystem cannot
    // hold one.
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
    test::expect_failure(dir.file(name), "不是普通文件", name);
  }
  // A device that never ends, reached through a link with a picture's name.
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.bmp"));
  // Compared whole, not by prefix: the link must be refused with the same reason as the FIFOs.
  auto got = load_rgb_image(dir.file("zero.bmp"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), test::failure(dir.file("zero.bmp"), "不是普通文件"));
}

// The part before a NUL names another file than the host asked for.
TEST(LoadRgbImage, PathWithANulByteIsRefused) {
  TempDir dir;
  // Decoding the real file first shows that the later failure can come only from the NUL byte.
  test::write_png(dir.file("real.png"), rgb_png());
  ASSERT_TRUE(load_rgb_image(dir.file("real.png")).ok());
  // std::string keeps the embedded NUL, so the loader receives the whole string including the
  // suffix; a C-string call would see only the part before the NUL.
  const std::string path = dir.file("real.png") + std::string(1, '\0') + "/../../etc/passwd.png";
  auto got = load_rgb_image(path);
  ASSERT_FALSE(got.ok());
  // The expected message embeds the whole path, with the NUL and the suffix.
  EXPECT_EQ(got.error(), test::failure(path, "路径里含有 NUL 字节"));
}

// A 64 x 64 PNG cut to half its length leaves image data missing, so decoding must fail instead of
// returning partial rows.
TEST(LoadRgbImage, TruncatedPngFails) {
  TempDir dir;
  test::PngLayout s = rgb_png();
  s.width = 64;
  s.height = 64;
  s.samples.resize(64 * 64 * 3);
  // i * 7 wraps modulo 256, so the samples vary along and across rows.
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = static_cast<std::uint8_t>(i * 7);
  test::write_png(dir.file("full.png"), s);
  Bytes bytes = test::read_bytes(dir.file("full.png"));
  bytes.resize(bytes.size() / 2);
  test::write_bytes(dir.file("half.png"), bytes);
  expect_decode_failure(dir.file("half.png"), "half a PNG");
}

// One PNG case: the layout to write and the RGB bytes expected back.
struct PngCase {
  const char* name;
  test::PngLayout layout;
  Bytes rgb;
};

// Worked: grey 1-bit 0xA0 is bits 1010, giving 255, 0, 255, 0. Grey 4-bit 0x3F is 3 and 15, which
// scale by 17 to 51 and 255. 16-bit samples of 257 * v come back as v. Alpha is dropped, not
// blended: RGBA with alpha 0 still gives 10, 20, 30. The palette indices 2, 0, 1 give (70,80,90),
// (1,2,3) and (40,50,60), even though tRNS sets alpha for entries 0 and 1.
TEST(LoadRgbImage, PngSampleLayoutsConvertToRgb8) {
  const std::vector<PngCase> cases = {
      {"grey 8", {.width = 3, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY, .samples = {0, 128, 255}},
       spread({0, 128, 255})},
      {"grey 1-bit", {.width = 4, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1, .samples = {0xA0}},
       spread({255, 0, 255, 0})},
      {"grey 4-bit", {.width = 2, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 4, .samples = {0x3F}},
       spread({51, 255})},
      {"grey alpha", {.width = 2, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .samples = {40, 0, 90, 255}},
       spread({40, 90})},
      {"rgba keeps colour under transparent alpha",
       {.width = 2, .height = 1, .color_type = PNG_COLOR_TYPE_RGBA, .samples = {10, 20, 30, 0, 200, 100, 50, 128}},
       {10, 20, 30, 200, 100, 50}},
      {"palette with transparency",
       {.width = 3, .height = 1, .color_type = PNG_COLOR_TYPE_PALETTE, .samples = {2, 0, 1},
        .palette = {1, 2, 3, 40, 50, 60, 70, 80, 90}, .trns = {0, 10}},
       {70, 80, 90, 1, 2, 3, 40, 50, 60}},
      {"rgb 16-bit",
       {.width = 2, .height = 1, .color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16,
        .samples16 = {0, 65535, 257 * 18, 257 * 200, 257 * 100, 257 * 1}},
       {0, 255, 18, 200, 100, 1}},
      {"grey alpha 16-bit",
       {.width = 2, .height = 1, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 16,
        .samples16 = {257 * 9, 0, 65535, 65535}},
       spread({9, 255})},
  };
  // All cases share one file name, and each write replaces the previous file.
  TempDir dir;
  for (const auto& c : cases) {
    test::write_png(dir.file("c.png"), c.layout);
    expect_picture(load_rgb_image(dir.file("c.png")), c.layout.width, c.layout.height, c.rgb, c.name);
  }
}

// 13 x 11 is no multiple of the 8 x 8 Adam7 grid, so the passes end in partial blocks at the right
// and bottom edges. The output must still equal the written samples in plain row order.
TEST(LoadRgbImage, InterlacedPngDecodesLikeAPlainOne) {
  test::PngLayout s = rgb_png();
  s.width = 13;
  s.height = 11;
  s.samples.resize(13 * 11 * 3);
  for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = static_cast<std::uint8_t>(i * 31 + 5);
  s.interlaced = true;
  TempDir dir;
  test::write_png(dir.file("i.png"), s);
  expect_picture(load_rgb_image(dir.file("i.png")), 13, 11, s.samples, "adam7");
}

// The floats' raw in-memory bytes, four per value in host byte order, used as TIFF sample data.
Bytes as_bytes(const std::vector<float>& v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// The same for 16-bit samples, two bytes each in host order.
Bytes as_bytes(const std::vector<std::uint16_t>& v) {
  Bytes b(v.size() * 2);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// One TIFF case: the layout to write and the RGB bytes expected back.
struct TiffCase {
  const char* name;
  test::TiffLayout layout;
  Bytes rgb;
};

// Worked: white-is-zero 0x50 is bits 0101, giving 255, 0, 255, 0. Rows of five 1-bit pixels take
// one byte each: 0xA8 gives 1,0,1,0,1, 0x50 gives 0,1,0,1,0 and 0xF8 gives all ones. Floats are
// clamped to 0..1 and scaled: 0.5 gives 128, 2.0 gives 255, and -1.0 and NaN give 0. CMYK
// (0,0,0,0) is white and (0,255,255,0) is red.
TEST(LoadRgbImage, TiffSampleLayoutsConvertToRgb8) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A TIFF colour map holds 256 red, then 256 green, then 256 blue 16-bit values. Each entry set
  // here is scaled back to 8 bits, so 257 * 128 gives 128.
  std::vector<std::uint16_t> cmap(3 * 256, 0);
  cmap[1] = 65535;            // entry 1: red
  cmap[256 + 2] = 257 * 128;  // entry 2: green 128
  cmap[512 + 3] = 257 * 7;    // entry 3: blue 7
  const std::vector<TiffCase> cases = {
      {"rgb 8", {.width = 3, .height = 2, .bytes = kRgb}, kRgb},
      {"rgba unassociated alpha is dropped, not multiplied",
       {.width = 2, .height = 1, .spp = 4, .extra = EXTRASAMPLE_UNASSALPHA, .bytes = {200, 100, 50, 0, 9, 8, 7, 128}},
       {200, 100, 50, 9, 8, 7}},
      {"grey 16",
       {.width = 3, .height = 1, .spp = 1, .bps = 16, .photometric = PHOTOMETRIC_MINISBLACK,
        .bytes = as_bytes(std::vector<std::uint16_t>{0, 257 * 99, 65535})},
       spread({0, 99, 255})},
      {"grey float",
       {.width = 6, .height = 1, .spp = 1, .bps = 32, .photometric = PHOTOMETRIC_MINISBLACK,
        .sample_format = SAMPLEFORMAT_IEEEFP, .bytes = as_bytes(std::vector<float>{0.0f, 0.5f, 1.0f, 2.0f, -1.0f, nan})},
       spread({0, 128, 255, 255, 0, 0})},
      {"white is zero, 1-bit",
       {.width = 4, .height = 1, .spp = 1, .bps = 1, .photometric = PHOTOMETRIC_MINISWHITE, .bytes = {0x50}},
       spread({255, 0, 255, 0})},
      // Each row padded to a whole byte.
      {"1-bit rows of 5 pixels",
       {.width = 5, .height = 3, .spp = 1, .bps = 1, .photometric = PHOTOMETRIC_MINISBLACK, .rows_per_strip = 3,
        .bytes = {0xA8, 0x50, 0xF8}},
       spread({255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 255, 255, 255, 255})},
      {"one pixel wide", {.width = 1, .height = 5, .spp = 1, .bps = 8, .photometric = PHOTOMETRIC_MINISBLACK,
                          .rows_per_strip = 4, .bytes = {1, 2, 3, 4, 5}},
       spread({1, 2, 3, 4, 5})},
      {"palette",
       {.width = 4, .height = 1, .spp = 1, .bps = 8, .photometric = PHOTOMETRIC_PALETTE, .bytes = {0, 1, 2, 3},
        .colormap = cmap},
       {0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 7}},
      {"planes stored separately", {.width = 3, .height = 2, .separate = true, .bytes = kRgb}, kRgb},
      {"lzw", {.width = 3, .height = 2, .compression = COMPRESSION_LZW, .bytes = kRgb}, kRgb},
      {"cmyk through the rgba reader",
       {.width = 2, .height = 1, .spp = 4, .photometric = PHOTOMETRIC_SEPARATED, .bytes = {0, 0, 0, 0, 0, 255, 255, 0}},
       {255, 255, 255, 255, 0, 0}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_tiff(dir.file("c.tif"), c.layout);
    expect_picture(load_rgb_image(dir.file("c.tif")), c.layout.width, c.layout.height, c.rgb, c.name);
  }
}

// The RGBA reader would take these bits for unsigned integers (a signed 200
// reads as 72, a float half as two bytes of grey): refused instead.
TEST(LoadRgbImage, TiffSamplesNoReaderHereTakesAsMeantAreRefused) {
  // One refused format: the sample format, bits per sample, photometric and samples per pixel,
  // with the exact reason expected.
  struct Case {
    const char* name;
    std::uint16_t format, bps, photometric, spp;
    std::string reason;
  };
  const std::string floats = "TIFF 的 {} 位浮点采样不受支持（只解码 32 或 64 位的灰度和 RGB 图）";
  // Replaces the "{}" in `floats` with the bit count, such as 16, since the message names the
  // sample width.
  auto float_reason = [&](int bits) { return floats.substr(0, floats.find("{}")) + std::to_string(bits) +
                                             floats.substr(floats.find("{}") + 2); };
  const std::vector<Case> cases = {
      {"signed 8-bit grey", SAMPLEFORMAT_INT, 8, PHOTOMETRIC_MINISBLACK, 1, "TIFF 的有符号整数采样不受支持"},
      {"signed 16-bit RGB", SAMPLEFORMAT_INT, 16, PHOTOMETRIC_RGB, 3, "TIFF 的有符号整数采样不受支持"},
      {"signed 32-bit grey", SAMPLEFORMAT_INT, 32, PHOTOMETRIC_MINISBLACK, 1, "TIFF 的有符号整数采样不受支持"},
      {"complex integer", SAMPLEFORMAT_COMPLEXINT, 16, PHOTOMETRIC_MINISBLACK, 1, "TIFF 的复数采样不受支持"},
      {"complex float", SAMPLEFORMAT_COMPLEXIEEEFP, 32, PHOTOMETRIC_MINISBLACK, 1, "TIFF 的复数采样不受支持"},
      {"16-bit float", SAMPLEFORMAT_IEEEFP, 16, PHOTOMETRIC_MINISBLACK, 1, float_reason(16)},
      {"32-bit float CMYK", SAMPLEFORMAT_IEEEFP, 32, PHOTOMETRIC_SEPARATED, 4, float_reason(32)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Full-sized sample data, every byte 200, so the refusal cannot come from short strips: signed
    // 16-bit RGB takes 8 * 4 * 3 * 2 = 192 bytes.
    const std::size_t bytes = std::size_t{8} * 4 * c.spp * (c.bps / 8);
    test::write_tiff(dir.file("s.tif"), {.width = 8, .height = 4, .spp = c.spp, .bps = c.bps,
                                         .photometric = c.photometric, .sample_format = c.format,
                                         .bytes = Bytes(bytes, 200)});
    test::expect_failure(dir.file("s.tif"), c.reason, c.name);
  }
}

// 37 x 20 pixels in 16 x 16 tiles make 3 x 2 tiles. The right column of tiles uses 5 of its 16
// columns and the bottom row 4 of its 16 rows, and those parts must be clipped. Both planar
// configurations are checked with the same samples.
TEST(LoadRgbImage, TiledTiffCoversPartialEdgeTiles) {
  test::TiffLayout s{.width = 37, .height = 20, .tile = 16};
  s.bytes.resize(37 * 20 * 3);
  for (std::size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  TempDir dir;
  test::write_tiff(dir.file("t.tiff"), s);
  expect_picture(load_rgb_image(dir.file("t.tiff")), 37, 20, s.bytes, "tiled contiguous");
  // The same samples are rewritten with one plane per colour, so the separate-plane tile path is
  // read.
  s.separate = true;
  test::write_tiff(dir.file("t.tiff"), s);
  expect_picture(load_rgb_image(dir.file("t.tiff")), 37, 20, s.bytes, "tiled separate");
}

TEST(LoadRgbImage, TiffWithPixelDataOutsideTheFileFails) {
  // One strip each; its offset then points past the end of the file.
  const std::vector<test::TiffLayout> layouts = {
      {.width = 3, .height = 2, .bytes = kRgb},
      {.width = 2, .height = 2, .spp = 4, .photometric = PHOTOMETRIC_SEPARATED, .bytes = Bytes(16, 9)},
  };
  // Each layout is decoded untouched first, so the failure can come only from the patched strip
  // offset.
  TempDir dir;
  for (const auto& layout : layouts) {
    test::write_tiff(dir.file("ok.tif"), layout);
    ASSERT_TRUE(load_rgb_image(dir.file("ok.tif")).ok());
    Bytes bytes = test::read_bytes(dir.file("ok.tif"));
    ASSERT_TRUE(test::patch_tiff_tag(bytes, TIFFTAG_STRIPOFFSETS, 100000));
    test::write_bytes(dir.file("bad.tif"), bytes);
    // The CMYK layout goes through the RGBA reader, and plain RGB does not, so both paths must
    // report the missing data.
    expect_decode_failure(dir.file("bad.tif"), layout.spp == 4 ? "cmyk" : "rgb");
  }
}

// A flat colour must survive lossy coding within 2 per byte. The grey picture, two 12-pixel bands
// of 30 and 220, is checked only for R = G = B at every pixel.
TEST(LoadRgbImage, JpegDecodesColourCloselyAndGreyExactly) {
  TempDir dir;
  Bytes rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 40, 90});
  test::write_jpeg(dir.file("c.jpg"), 16, 16, rgb, false);
  auto got = load_rgb_image(dir.file("c.jpg"));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->pixels.size(), rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(got->pixels[i], rgb[i], 2) << i;

  Bytes grey(24 * 8);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (i % 24) < 12 ? 30 : 220;
  test::write_jpeg(dir.file("g.jpg"), 24, 8, grey, true);
  auto g = load_rgb_image(dir.file("g.jpg"));
  ASSERT_TRUE(g.ok()) << g.error();
  for (std::size_t i = 0; i < grey.size(); ++i) {
    EXPECT_EQ(g->pixels[3 * i], g->pixels[3 * i + 1]);
    EXPECT_EQ(g->pixels[3 * i], g->pixels[3 * i + 2]);
  }
}

// A picture with missing or damaged rows must not be read as if whole: the
// host would trust text from grey filler.
TEST(LoadRgbImage, CutOrCorruptJpegFails) {
  // (i * 37) ^ (i >> 7) gives varied bytes. The first two cases cut the file at two thirds, inside
  // the scan; the third writes FF D9, the end-of-image marker, into the middle of it.
  TempDir dir;
  Bytes rgb(64 * 64 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 7));
  struct Case {
    const char* name;
    bool progressive;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  // The reasons are libjpeg warning texts, matched whole: the loader must treat these warnings as
  // failures, not return grey filler.
  const std::vector<Case> cases = {
      {"baseline cut inside the scan", false, [](Bytes& b) { b.resize(b.size() * 2 / 3); },
       "Premature end of JPEG file"},
      {"progressive cut inside a scan", true, [](Bytes& b) { b.resize(b.size() * 2 / 3); },
       "Premature end of JPEG file"},
      {"marker inside the scan", false, [](Bytes& b) { b[b.size() / 2] = 0xFF, b[b.size() / 2 + 1] = 0xD9; },
       "Corrupt JPEG data: premature end of data segment"},
  };
  for (const auto& c : cases) {
    test::write_jpeg(dir.file("full.jpg"), {.width = 64, .height = 64, .progressive = c.progressive, .pixels = rgb});
    // Checking that the undamaged file decodes ties the failure to the damage alone.
    ASSERT_TRUE(load_rgb_image(dir.file("full.jpg")).ok()) << c.name;
    Bytes bytes = test::read_bytes(dir.file("full.jpg"));
    c.damage(bytes);
    test::write_bytes(dir.file("bad.jpg"), bytes);
    test::expect_failure(dir.file("bad.jpg"), c.reason, c.name);
  }
  // Cut inside the headers.
  Bytes bytes = test::read_bytes(dir.file("full.jpg"));
  // Uses the full.jpg from the last loop case, a baseline file; 40 bytes end inside the header
  // segments, before any scan.
  bytes.resize(40);
  test::write_bytes(dir.file("head.jpg"), bytes);
  expect_decode_failure(dir.file("head.jpg"), "headers cut");
}

// Print tools write CMYK, often as YCCK, and Adobe's store the inks inverted
// (marked by their APP14 segment). Four 8 x 8 blocks of one colour each keep
// the compression error small.
TEST(LoadRgbImage, CmykAndYcckJpegConvertToRgb) {
  // Block k = (y / 8) * 2 + x / 8 numbers the 8 x 8 blocks: 0 top-left, 1 top-right, 2
  // bottom-left, 3 bottom-right. Each block has one colour.
  const std::vector<std::array<std::uint8_t, 3>> colours = {{255, 0, 0}, {0, 128, 255}, {128, 128, 128}, {20, 200, 90}};
  const std::array<std::uint8_t, 4> grey_by_black = {0, 0, 0, 127};  // colour 2 as black ink only
  // Each ink is 255 minus the RGB channel, with no black, except block 2, where grey 128 is black
  // ink 127 alone. When inverted, each ink byte is stored as 255 - v: red 255,0,0 gives ink
  // 0,255,255,0, stored as 255,0,0,255.
  auto picture = [&](bool inverted) {
    Bytes cmyk, rgb;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const std::size_t k = (y / 8) * 2 + x / 8;
        const auto& c = colours[k];
        std::array<std::uint8_t, 4> ink = {std::uint8_t(255 - c[0]), std::uint8_t(255 - c[1]),
                                           std::uint8_t(255 - c[2]), 0};
        if (k == 2) ink = grey_by_black;
        for (auto v : ink) cmyk.push_back(inverted ? std::uint8_t(255 - v) : v);
        rgb.insert(rgb.end(), c.begin(), c.end());
      }
    return std::pair{cmyk, rgb};
  };
  struct Case {
    const char* name;
    bool ycck, adobe, progressive;
  };
  // The last case stores plain ink without the APP14 segment, so the decoder must not invert it.
  const Case cases[] = {
      {"cmyk, Adobe inverted", false, true, false},
      {"ycck, Adobe inverted", true, true, false},
      {"ycck, Adobe inverted, progressive", true, true, true},
      {"cmyk without Adobe segment", false, false, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Only the Adobe cases get inverted ink, so the stored polarity always matches whether the
    // segment is there.
    auto [cmyk, rgb] = picture(c.adobe);
    test::write_jpeg(dir.file("k.jpg"), {.width = 16, .height = 16, .components = 4, .ycck = c.ycck,
                                         .adobe = c.adobe, .progressive = c.progressive, .pixels = cmyk});
    auto got = load_rgb_image(dir.file("k.jpg"));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    ASSERT_EQ(got->pixels.size(), rgb.size()) << c.name;
    // An ASSERT here ends the whole test at the first byte off by more than 3.
    for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_NEAR(got->pixels[i], rgb[i], 3) << c.name << " byte " << i;
  }
}

// Bottom-up and top-down 24-bit files must give the same top-first pixels. For 32-bit pixels the
// fourth byte is dropped, whether it is 0 or 255.
TEST(LoadRgbImage, BmpRowOrderAndAlpha) {
  TempDir dir;
  test::write_bmp(dir.file("up.bmp"), 3, 2, kRgb, 24, false);
  expect_picture(load_rgb_image(dir.file("up.bmp")), 3, 2, kRgb, "bottom-up");
  test::write_bmp(dir.file("down.bmp"), 3, 2, kRgb, 24, true);
  expect_picture(load_rgb_image(dir.file("down.bmp")), 3, 2, kRgb, "top-down");
  const Bytes rgba = {1, 2, 3, 0, 250, 240, 230, 255};
  test::write_bmp(dir.file("a.bmp"), 2, 1, rgba, 32, false);
  expect_picture(load_rgb_image(dir.file("a.bmp")), 2, 1, {1, 2, 3, 250, 240, 230}, "32-bit");
}

// Pixels behind bit-field masks in every header that carries them: each
// colour's bits scaled to 0-255, rounded.
TEST(LoadRgbImage, BitFieldBmpDecodesInEveryHeader) {
  // One bit-field format: bits per pixel, the three colour masks, six pixel words and the expected
  // RGB.
  struct Layout {
    const char* name;
    int bits;
    std::array<std::uint32_t, 3> masks;
    std::vector<std::uint32_t> words;  // 3 x 2 pixels
    Bytes rgb;
  };
  // Each field is scaled as value * 255 / max and rounded: 5-bit 16 gives 16 * 255 / 31 = 131.6,
  // so 132, and 6-bit 32 gives 32 * 255 / 63 = 129.5, so 130. Bits outside every colour mask, such
  // as 0x8000 in 5-5-5 or 0xFF000000 in 8-8-8, add nothing, so those pixels are black.
  const std::vector<Layout> layouts = {
      // Full and middle values of 5, 6 and 5 bits: 16 -> 132, 32 -> 130.
      {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}, {0xF800, 0x07E0, 0x001F, 0x8410, 0x0000, 0xFFFF},
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 130, 132, 0, 0, 0, 255, 255, 255}},
      {"5-5-5", 16, {0x7C00, 0x03E0, 0x001F}, {0x7C00, 0x03E0, 0x001F, 0x4210, 0x8000, 0x7FFF},
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132, 0, 0, 0, 255, 255, 255}},
      {"8-8-8", 32, {0xFF0000, 0xFF00, 0xFF}, {0x112233, 0xFF000000, 0xFFFFFF, 0x800000, 0x80, 0x8000},
       {0x11, 0x22, 0x33, 0, 0, 0, 255, 255, 255, 128, 0, 0, 0, 0, 128, 0, 128, 0}},
      // 10 bits each: 512 -> 128.
      {"10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF},
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0x20080200, 0, 0x3FFFFFFF},
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 0, 0, 0, 255, 255, 255}},
  };
  TempDir dir;
  for (const auto& l : layouts) {
    // Each header size is tried with the same masks, with and without an alpha mask.
    for (std::uint32_t header : {40u, 56u, 108u, 124u}) {
      // The alpha mask takes the bit or byte the colour masks leave free: 0x8000 for 16-bit,
      // 0xFF000000 for 32-bit. The expected RGB is the same either way.
      for (std::uint32_t alpha : {0u, l.bits == 16 ? 0x8000u : 0xFF000000u}) {
        if (l.masks[0] == 0xF800 && alpha != 0) continue;  // 5-6-5 leaves no bit for alpha
        test::BitFieldBmp b{.width = 3, .height = 2, .bits = l.bits, .header = header,
                            .masks = {l.masks[0], l.masks[1], l.masks[2]}, .alpha_mask = alpha, .words = l.words};
        test::write_bytes(dir.file("f.bmp"), test::bit_field_bmp(b));
        const std::string what = std::string(l.name) + ", header " + std::to_string(header) + (alpha ? ", alpha" : "");
        expect_picture(load_rgb_image(dir.file("f.bmp")), 3, 2, l.rgb, what);
      }
    }
  }
}

// A mask must be one unbroken run inside the pixel width, and at least one mask must be nonzero.
// The compression field must hold a code the decoder handles.
TEST(LoadRgbImage, BmpWithMasksOrCompressionItCannotUseFails) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 3> masks;
    std::uint32_t compression;  // 0: keep the bit-field code
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"mask with a gap", {0xF0F0, 0x0700, 0x000F}, 0, "BMP 的位域掩码无效"},
      {"mask past 16 bits", {0x1F800, 0x07E0, 0x001F}, 0, "BMP 的位域掩码无效"},
      {"no colour bits at all", {0, 0, 0}, 0, "BMP 的位域掩码无效"},
      {"JPEG inside", {0xF800, 0x07E0, 0x001F}, 4, "BMP 的压缩方式 4 不受支持"},
      {"an unknown code", {0xF800, 0x07E0, 0x001F}, 77, "BMP 的压缩方式 77 不受支持"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // A valid 2 x 1 bit-field file, so each case differs only in its masks or its compression
    // code.
    Bytes b = test::bit_field_bmp({.width = 2, .height = 1, .masks = {c.masks[0], c.masks[1], c.masks[2]},
                                   .words = {1, 2}});
    // Byte 30 is the low byte of the compression field: the 14-byte file header plus 16 bytes into
    // the info header.
    if (c.compression != 0) b[30] = static_cast<std::uint8_t>(c.compression);
    test::write_bytes(dir.file("m.bmp"), b);
    test::expect_failure(dir.file("m.bmp"), c.reason, c.name);
  }
}

// Rows are read in blocks; a bottom-up file from its end backwards.
TEST(LoadRgbImage, BmpOfManyRowBlocksDecodesInOrder) {
  TempDir dir;
  // Tall, wide and one-pixel-wide sizes, such as 1 x 70000 and 25000 x 3, in both row orders, must
  // come back in the written order.
  for (auto [w, h] : {std::pair{3, 30001}, std::pair{25000, 3}, std::pair{1, 70000}}) {
    Bytes rgb(std::size_t(w) * h * 3);
    // i * 7 + i / 1000 wraps at 256 and shifts every 1000 bytes, so rows differ and a row put in
    // the wrong place shows up.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
    for (bool top_down : {false, true}) {
      test::write_bmp(dir.file("r.bmp"), w, h, rgb, 24, top_down);
      expect_picture(load_rgb_image(dir.file("r.bmp")), std::uint32_t(w), std::uint32_t(h), rgb,
                     std::to_string(w) + " x " + std::to_string(h) + (top_down ? " top-down" : " bottom-up"));
    }
  }
}

// A 3 x 2 24-bit file has rows of 9 pixel bytes plus 3 padding. Dropping 3 bytes loses only the
// last row's padding and must still decode. Dropping 4 loses a pixel byte and must fail.
TEST(LoadRgbImage, TruncatedBmpFailsInsteadOfDecodingBlack) {
  TempDir dir;
  test::write_bmp(dir.file("full.bmp"), 3, 2, kRgb, 24, false);
  Bytes bytes = test::read_bytes(dir.file("full.bmp"));  // rows of 9 pixel bytes + 3 padding
  Bytes unpadded(bytes.begin(), bytes.end() - 3);         // last row's padding missing: still whole
  test::write_bytes(dir.file("unpadded.bmp"), unpadded);
  expect_picture(load_rgb_image(dir.file("unpadded.bmp")), 3, 2, kRgb, "no final padding");
  // The exact reason shared by the four damaged files checked below.
  const std::string truncated = "BMP 像素数据不完整（文件被截断）";
  Bytes cut(bytes.begin(), bytes.end() - 4);
  test::write_bytes(dir.file("cut.bmp"), cut);
  // A few header bytes that promise millions of rows.
  test::write_bytes(dir.file("claims.bmp"), test::bmp_header(5, 12845059, 24, false));
  // The decoder reads rows raw under any compression code but RLE; so does the check.
  Bytes odd = test::bmp_header(5, 196894, 24, false);
  // Bytes 30 to 33 are the compression field. 0xA0A0A0A0 is no RLE code, so rows count as raw, and
  // the size check must see that they are missing.
  for (int k = 0; k < 4; ++k) odd[30 + k] = 0xA0;
  test::write_bytes(dir.file("odd.bmp"), odd);
  // A header cut short: the decoder reads the missing bytes as zeros, and
  // the rest promises 15 million rows of a 1-bit picture.
  test::write_bytes(dir.file("short.bmp"), {0x42, 0x4d, 0x56, 0x5b, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x12,
                                            0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                            0xff, 0xff, 0x12, 0xff, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00});
  // Each must fail with `truncated` rather than decoding zero-filled rows.
  for (const char* name : {"cut.bmp", "claims.bmp", "odd.bmp", "short.bmp"}) {
    test::expect_failure(dir.file(name), truncated, name);
  }
}

// Palette entries as B, G, R, 0: 0 white, 1 red, 2 green, 3 blue.
const Bytes kPalette = {255, 255, 255, 0, 0, 0, 255, 0, 0, 128, 0, 0, 255, 0, 0, 0};
// RGB of palette entries 0 to 3, matching kPalette's B, G, R bytes in reverse order.
const Bytes W = {255, 255, 255}, R = {255, 0, 0}, G = {0, 128, 0}, B = {0, 0, 255};
// Joins the pixel triples in order, top row first.
Bytes row_of(std::initializer_list<Bytes> pixels) {
  Bytes out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One RLE case: signed width and height, bits per index (4 or 8), the compressed stream and the
// expected RGB.
struct RleCase {
  const char* name;
  std::int32_t width, height;
  int bits;
  Bytes stream;
  Bytes rgb;  // top row first
};

// Stream codes: a nonzero count n repeats the next byte n times. 0,0 ends a line, 0,1 ends the
// bitmap, and 0,2 moves by the next dx and dy. 0,n with n >= 3 gives n literal indices, padded to
// an even byte count. Pixels the stream skips keep entry 0, white.
TEST(LoadRgbImage, RleBmpDecodes) {
  // Worked: the delta case moves to (1, 1) from the bottom-left, sets one blue pixel and ends that
  // line; then nine reds fill only the top row's three columns. In rle4, the run 4,0x12 gives
  // R,G,R,G, and the literal nibbles 3,1,2 give B,R before the 6-pixel width clips G.
  const std::vector<RleCase> cases = {
      {"rle8 runs, literal with padding, end of line and of bitmap", 4, 2, 8,
       {2, 1, 2, 2, 0, 0,          // bottom row: red red green green
        0, 3, 3, 1, 2, 0, 0, 1},   // top row: blue red green, the rest stays entry 0
       row_of({B, R, G, W, R, R, G, G})},
      {"rle8 delta and a run clipped at the right edge", 3, 3, 8,
       {0, 2, 1, 1, 1, 3, 0, 0, 9, 1, 0, 1},  // to (1, 1); blue; next row: nine reds, three kept
       row_of({R, R, R, W, B, W, W, W, W})},
      {"rle4 alternating nibbles and an odd literal", 6, 1, 4,
       {4, 0x12, 0, 3, 0x31, 0x20, 0, 1},
       row_of({R, G, R, G, B, R})},
      {"last row ended without an end-of-bitmap code", 2, 1, 8, {2, 3, 0, 0}, row_of({B, B})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_bytes(dir.file("r.bmp"), test::rle_bmp(c.width, c.height, c.bits, kPalette, c.stream));
    expect_picture(load_rgb_image(dir.file("r.bmp")), std::uint32_t(c.width), std::uint32_t(c.height), c.rgb,
                   c.name);
  }
}

// Each broken stream must fail with `cut`. The exception is a negative height, which marks the
// file top-down and gets its own reason.
TEST(LoadRgbImage, DamagedRleBmpFails) {
  const std::string cut = "BMP 像素数据不完整（文件被截断）";
  struct Case {
    const char* name;
    std::int32_t width, height;
    int bits;
    Bytes stream;
    std::string reason;
  };
  // {2,1,0,0} fills the bottom row and ends, leaving the top row missing; {0,9,1,1} promises nine
  // literals but holds two; {0,2,1} lacks the delta's dy byte.
  const std::vector<Case> cases = {
      {"stream ends with rows missing", 4, 2, 8, {2, 1, 0, 0}, cut},
      {"literal runs past the end", 4, 1, 8, {0, 9, 1, 1}, cut},
      {"delta cut short", 4, 2, 8, {0, 2, 1}, cut},
      {"empty stream", 1, 1, 4, {}, cut},
      {"top-down", 2, -1, 8, {2, 1}, "BMP 的 RLE 图不能自上而下存放"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_bytes(dir.file("r.bmp"), test::rle_bmp(c.width, c.height, c.bits, kPalette, c.stream));
    test::expect_failure(dir.file("r.bmp"), c.reason, c.name);
  }
}

// The expected message comes from check_decoded_size for the byte count the test works out, so its
// wording is not repeated here.
void expect_refused_for_size(const std::string& path, std::uint64_t bytes, const std::string& what) {
  auto got = load_rgb_image(path);
  ASSERT_FALSE(got.ok()) << what;
  EXPECT_EQ(got.error(), test::failure(path, decode::check_decoded_size(bytes))) << what;
}

// The limit includes its bound: 536870912 bytes (512 MiB) passes, zero passes, and one byte more
// is refused with both numbers in the message.
TEST(DecodedSizeLimit, AllowsExactly512MiB) {
  EXPECT_EQ(decode::check_decoded_size(536870912), "");
  EXPECT_EQ(decode::check_decoded_size(0), "");
  EXPECT_EQ(decode::check_decoded_size(536870913), "解码后的像素数据需要 536870913 字节，超过上限 536870912 字节");
}

// Each header claims a picture beyond the limit over a file of a few bytes;
// the refusal must come from the header, before any pixel buffer. What
// counts is the largest buffer: the RGB result (width x height x 3) even
// when the stored samples are far smaller, or stored samples larger than it.
TEST(LoadRgbImage, HeaderClaimingOver512MiBIsRefusedBeforeDecoding) {
  // Each writer makes a tiny file whose header states a huge size, and the refusal must name
  // exactly c.bytes.
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    std::uint64_t bytes;
  };
  // Writes a real 8 x 8 JPEG with the given components, then patches its frame to w x h, so only
  // the stated size is large.
  auto jpeg = [](int components, std::uint16_t w, std::uint16_t h, bool progressive) {
    return [=](const std::string& path) {
      test::write_jpeg(path, {.width = 8, .height = 8, .components = components, .progressive = progressive,
                              .pixels = Bytes(8 * 8 * components, 100)});
      Bytes b = test::read_bytes(path);
      ASSERT_TRUE(test::patch_jpeg_size(b, w, h));
      test::write_bytes(path, b);
    };
  };
  // The same for TIFF: width and length are patched, and rows per strip is set to 0xFFFFFFFF so
  // one strip stands for every row.
  auto tiff = [](test::TiffLayout small, std::uint32_t w, std::uint32_t h) {
    return [=](const std::string& path) {
      test::write_tiff(path, small);
      Bytes b = test::read_bytes(path);
      ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_IMAGEWIDTH, w));
      ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_IMAGELENGTH, h));
      ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_ROWSPERSTRIP, 0xFFFFFFFF));
      test::write_bytes(path, b);
    };
  };
  const test::TiffLayout bilevel{.width = 8, .height = 1, .spp = 1, .bps = 1,
                                 .photometric = PHOTOMETRIC_MINISBLACK, .bytes = {0x5A}};
  const test::TiffLayout rgba16{.width = 1, .height = 1, .spp = 4, .bps = 16, .extra = EXTRASAMPLE_UNASSALPHA,
                                .bytes = Bytes(8, 1)};
  // Worked: 20000 x 20000 x 3 = 1200000000 bytes. The 1-bit and grey files store far less but
  // count 3 bytes per pixel: 23170 x 23170 x 3 = 1610546700. rgba16 needs 8192 x 8193 x 8 =
  // 536936448 bytes, just over the limit, while its RGB result would be 201351168.
  const std::vector<Case> cases = {
      {"big.png", [](const std::string& p) {
         test::write_png(p, {.width = 20000, .height = 20000, .color_type = PNG_COLOR_TYPE_RGBA, .header_only = true});
       }, 20000ull * 20000 * 3},
      {"bilevel.png", [](const std::string& p) {
         test::write_png(p, {.width = 23170, .height = 23170, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1,
                             .header_only = true});
       }, 23170ull * 23170 * 3},
      {"big.jpg", jpeg(3, 60000, 60000, false), 60000ull * 60000 * 3},
      {"grey.jpg", jpeg(1, 23000, 23000, false), 23000ull * 23000 * 3},
      {"bilevel.tif", tiff(bilevel, 65000, 65000), 65000ull * 65000 * 3},
      {"bilevel2.tif", tiff(bilevel, 40000, 40000), 40000ull * 40000 * 3},
      {"rgb.tif", tiff({.width = 3, .height = 2, .bytes = kRgb}, 100000, 100000), 100000ull * 100000 * 3},
      // 8 stored bytes per pixel: the result would fit, the samples do not.
      {"rgba16.tif", tiff(rgba16, 8192, 8193), 8192ull * 8193 * 8},
      {"big.bmp", [](const std::string& p) { test::write_bytes(p, test::bmp_header(30000, 30000, 24, false)); },
       30000ull * 30000 * 3},
      {"down.bmp", [](const std::string& p) { test::write_bytes(p, test::bmp_header(30000, 30000, 24, true)); },
       30000ull * 30000 * 3},
      {"rle.bmp", [](const std::string& p) { test::write_bytes(p, test::rle_bmp(20000, 20000, 8, kPalette, {0, 1})); },
       20000ull * 20000 * 3},
  };
  // Each case writes to its own file name.
  for (const auto& c : cases) {
    c.write(dir.file(c.name));
    expect_refused_for_size(dir.file(c.name), c.bytes, c.name);
  }
}

// libjpeg keeps a progressive picture's coefficients whole: two bytes per
// sample, here 8 per pixel for CMYK, beyond the limit although the RGB
// result (3 per pixel) is not.
TEST(LoadRgbImage, ProgressiveJpegWhoseCoefficientsExceedTheLimitFails) {
  // 10000 x 8000 x 4 components x 2 bytes = 640000000, over 536870912, while the RGB result of
  // 240000000 passes check_picture_size, as the assertion shows. The reason expected is libjpeg's
  // own message.
  TempDir dir;
  test::write_jpeg(dir.file("p.jpg"), {.width = 8, .height = 8, .components = 4, .progressive = true,
                                       .pixels = Bytes(8 * 8 * 4, 100)});
  Bytes b = test::read_bytes(dir.file("p.jpg"));
  ASSERT_TRUE(test::patch_jpeg_size(b, 10000, 8000));
  test::write_bytes(dir.file("p.jpg"), b);
  ASSERT_EQ(decode::check_picture_size(10000, 8000), "");
  auto got = load_rgb_image(dir.file("p.jpg"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), test::failure(dir.file("p.jpg"), "Backing store not supported"));
}

// Budget counts bytes held at once: 60 + 40 fill a budget of 100, and one more byte is refused,
// with the 101 it would need in the message. After release(50), and once the Charge of 50 leaves
// its scope, used() is back at 50. The UINT64_MAX refusal does not replace the first message.
TEST(DecodeBudget, LiveChargesAddUpAndTheFirstRefusalIsKept) {
  decode::Budget budget(100);
  EXPECT_TRUE(budget.charge(60));
  EXPECT_TRUE(budget.charge(40));
  EXPECT_FALSE(budget.charge(1));
  EXPECT_EQ(budget.refusal(), "解码需要同时占用 101 字节内存，超过上限 100 字节");
  budget.release(50);
  {
    const decode::Charge held(budget, 50);
    EXPECT_TRUE(held.ok());
    EXPECT_EQ(budget.remaining(), 0u);
    const decode::Charge refused(budget, UINT64_MAX);
    EXPECT_FALSE(refused.ok());
  }
  EXPECT_EQ(budget.used(), 50u);
  EXPECT_EQ(budget.refusal(), "解码需要同时占用 101 字节内存，超过上限 100 字节");
  // A default-built Budget starts with the whole DECODE_BUDGET_BYTES free.
  EXPECT_EQ(decode::Budget().remaining(), decode::DECODE_BUDGET_BYTES);
}

// Scans are capped at 100, and that cap is checked before the product; scans x pixels may not pass
// 8589934592. 178956970 is 536870912 / 3 rounded down, the most pixels whose RGB fits. 48 x
// 178956970 = 8589934560 fits, while 49 x 178956970 = 8768891530 does not. At 13376 x 13376
// pixels, 883 scans hits the count cap first.
TEST(JpegScanLimit, BoundsTheScansAndTheirWork) {
  struct Case {
    std::uint64_t scans, pixels;
    std::string refusal;
  };
  const Case cases[] = {
      {100, 1, ""},
      {101, 1, "JPEG 的扫描数 101 超过上限 100"},
      {48, 178956970, ""},  // the largest picture allowed
      {49, 178956970, "JPEG 的扫描数 49 乘以像素数 178956970 超过上限 8589934592"},
      {10, 13376ull * 13376, ""},
      {883, 13376ull * 13376, "JPEG 的扫描数 883 超过上限 100"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode::jpeg_scan_refusal(c.scans, c.pixels), c.refusal) << c.scans;
}

// Zero width, zero height or both give exactly this short message, compared whole with no path
// prefix, unlike the other failures.
TEST(LoadRgbImage, ZeroSizedPictureIsEmpty) {
  TempDir dir;
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
    test::write_bytes(dir.file("zero.bmp"), test::bmp_header(w, h, 24, false));
    auto got = load_rgb_image(dir.file("zero.bmp"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "空图") << w << " x " << h;
  }
}

TEST(LoadRgbImage, ZeroSizedTiffIsRefusedByTheDecoder) {
  // libtiff will not open a directory whose rows have no bytes.
  TempDir dir;
  // The width of a valid file is patched to 0. The failure text comes from the decoder, so only
  // the prefix and a nonempty reason are checked.
  test::write_tiff(dir.file("small.tif"), {.width = 3, .height = 2, .bytes = kRgb});
  Bytes tiff = test::read_bytes(dir.file("small.tif"));
  ASSERT_TRUE(test::patch_tiff_tag(tiff, TIFFTAG_IMAGEWIDTH, 0));
  test::write_bytes(dir.file("zero.tif"), tiff);
  expect_decode_failure(dir.file("zero.tif"), "zero-width tiff");
}

}  // namespace
}  // namespace vorn::ocr
