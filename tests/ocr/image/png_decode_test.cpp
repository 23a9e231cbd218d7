// PNG image data: decoded by the service's own code after libpng has read
// the header, byte for byte as libpng decodes it, and refused when damaged.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocr/image/image.h"
#include "ocr/image/support/image_files.h"
#include "ocr/image/support/load_checks.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

using test::expect_failure;
using test::noise;

// Every colour type and bit depth, plain and interlaced, every row filter:
// the same bytes as libpng's own decoding with the promised conversions.
TEST(PngDecode, EveryLayoutDecodesAsLibpngDecodesIt) {
  struct Layout {
    int colour, depth, channels;
  };
  const Layout layouts[] = {
      {PNG_COLOR_TYPE_GRAY, 1, 1},       {PNG_COLOR_TYPE_GRAY, 2, 1},       {PNG_COLOR_TYPE_GRAY, 4, 1},
      {PNG_COLOR_TYPE_GRAY, 8, 1},       {PNG_COLOR_TYPE_GRAY, 16, 1},      {PNG_COLOR_TYPE_RGB, 8, 3},
      {PNG_COLOR_TYPE_RGB, 16, 3},       {PNG_COLOR_TYPE_PALETTE, 1, 1},    {PNG_COLOR_TYPE_PALETTE, 2, 1},
      {PNG_COLOR_TYPE_PALETTE, 4, 1},    {PNG_COLOR_TYPE_PALETTE, 8, 1},    {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
  };
  TempDir dir;
  std::uint32_t seed = 1;
  for (const Layout& l : layouts) {
    for (bool interlaced : {false, true}) {
      for (auto [w, h] : {std::pair{13u, 11u}, std::pair{1u, 9u}, std::pair{3u, 1u}, std::pair{40u, 17u}}) {
        test::PngLayout s{.width = w, .height = h, .color_type = l.colour, .bit_depth = l.depth,
                          .interlaced = interlaced, .all_filters = true};
        const std::size_t row = (std::size_t{w} * l.channels * l.depth + 7) / 8;
        if (l.colour == PNG_COLOR_TYPE_PALETTE) {
          // Indices within the palette: a full one of 2^depth entries.
          s.samples = noise(row * h, ++seed);
          s.palette = noise(3 * (std::size_t{1} << l.depth), ++seed);
          s.trns = {7, 200};
        } else if (l.depth == 16) {
          const Bytes b = noise(std::size_t{w} * h * l.channels * 2, ++seed);
          for (std::size_t i = 0; i < b.size(); i += 2) s.samples16.push_back(std::uint16_t(b[i] << 8 | b[i + 1]));
        } else {
          s.samples = noise(row * h, ++seed);
        }
        std::string name = "c";  // built by appends: g++ 12 -O3 warns falsely on a chain of +
        name += std::to_string(l.colour);
        name += "d";
        name += std::to_string(l.depth);
        name += interlaced ? "i_" : "_";
        name += std::to_string(w);
        name += "x";
        name += std::to_string(h);
        test::write_png(dir.file(name + ".png"), s);
        auto got = load_rgb_image(dir.file(name + ".png"));
        ASSERT_TRUE(got.ok()) << name << ": " << got.error();
        EXPECT_EQ(got->pixels, test::libpng_rgb(dir.file(name + ".png"))) << name;
      }
    }
  }
}

// Every 16-bit value scales to 8 bits as libpng scales it.
TEST(PngDecode, SixteenBitSamplesScaleAsLibpngScalesThem) {
  test::PngLayout s{.width = 256, .height = 256, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16};
  for (std::uint32_t v = 0; v < 65536; ++v) s.samples16.push_back(static_cast<std::uint16_t>(v));
  TempDir dir;
  test::write_png(dir.file("all.png"), s);
  auto got = load_rgb_image(dir.file("all.png"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->pixels, test::libpng_rgb(dir.file("all.png")));
}

// An index past the palette the file holds would read as black.
TEST(PngDecode, PaletteIndexPastThePaletteFails) {
  struct Case {
    const char* name;
    int depth;
    Bytes samples;  // packed rows of 4 pixels
    bool interlaced;
  };
  const std::vector<Case> cases = {
      {"8 bits, index 7", 8, {0, 1, 7, 1}, false},
      {"8 bits, index 7, interlaced", 8, {0, 1, 7, 1}, true},
      {"4 bits, index 2", 4, {0x01, 0x20}, false},
      {"2 bits, index 3", 2, {0x1C}, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_png(dir.file("p.png"), {.width = 4, .height = 1, .color_type = PNG_COLOR_TYPE_PALETTE,
                                        .bit_depth = c.depth, .interlaced = c.interlaced, .samples = c.samples,
                                        .palette = {250, 250, 250, 10, 20, 30}});
    expect_failure(dir.file("p.png"), "PNG 像素的调色板索引超出调色板", c.name);
  }
  // Indices within the two entries decode.
  test::write_png(dir.file("ok.png"), {.width = 4, .height = 1, .color_type = PNG_COLOR_TYPE_PALETTE,
                                       .samples = {0, 1, 1, 0}, .palette = {250, 250, 250, 10, 20, 30}});
  auto ok = load_rgb_image(dir.file("ok.png"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->pixels, (Bytes{250, 250, 250, 10, 20, 30, 10, 20, 30, 250, 250, 250}));
}

// A 4 x 3 grey picture from its image data as given, in IDAT chunks of
// `split` bytes (0: one chunk).
Bytes grey_png(const Bytes& idat, std::size_t split = 0) {
  std::vector<test::PngChunk> chunks = {{"IHDR", test::png_ihdr(4, 3, 8, PNG_COLOR_TYPE_GRAY)}};
  const std::size_t step = split == 0 ? std::max<std::size_t>(idat.size(), 1) : split;
  for (std::size_t at = 0; at < idat.size(); at += step)
    chunks.push_back({"IDAT", Bytes(idat.begin() + at, idat.begin() + std::min(idat.size(), at + step))});
  chunks.push_back({"IEND"});
  return test::png_from_chunks(chunks);
}

// Three rows of 4 grey pixels, each behind its filter byte.
Bytes grey_rows(std::uint8_t filter = 0) {
  Bytes raw;
  raw.reserve(15);  // g++ 12 -O3 warns falsely on inserts into a growing vector
  for (int y = 0; y < 3; ++y) {
    const std::uint8_t row[] = {filter, std::uint8_t(10 * y), 20, 30, 40};
    raw.insert(raw.end(), std::begin(row), std::end(row));
  }
  return raw;
}

TEST(PngDecode, DamagedImageDataFails) {
  const std::string missing = "PNG 图像数据不完整", extra = "PNG 图像数据多于图像本身";
  const Bytes good = test::zlib_bytes(grey_rows());
  struct Case {
    const char* name;
    Bytes file;
    std::string reason;
  };
  // Signature, IHDR chunk, then the IDAT chunk's length, type, data and CRC.
  const std::size_t data_at = 8 + 25 + 8;
  Bytes bad_crc = grey_png(good);
  bad_crc[data_at + good.size()] ^= 0x40;
  const Bytes whole = grey_png(good);
  Bytes long_stream = grey_rows();
  long_stream.insert(long_stream.end(), {0, 1, 2, 3, 4});  // a fourth row
  Bytes trailing = good;
  trailing.push_back(0);  // a byte after the zlib stream, in the same chunk
  const Bytes all_rows = grey_rows();
  const Bytes two_rows(all_rows.begin(), all_rows.end() - 5);
  Bytes bad_check = good;
  bad_check.back() ^= 1;  // the stream's Adler-32
  const std::vector<Case> cases = {
      {"IDAT CRC wrong", bad_crc, "PNG 的 IDAT 块校验和（CRC）错误"},
      {"stream ends before the last row", grey_png(test::zlib_bytes(two_rows)), missing},
      {"IDAT chunks end before the stream", grey_png(Bytes(good.begin(), good.end() - 6)), missing},
      {"file ends inside the image data", Bytes(whole.begin(), whole.begin() + data_at + 6), missing},
      {"more rows than the picture", grey_png(test::zlib_bytes(long_stream)), extra},
      {"data after the stream", grey_png(trailing), extra},
      {"stream checksum wrong", grey_png(bad_check), "PNG 图像数据损坏：incorrect data check"},
      {"not a zlib stream", grey_png(Bytes(20, 0xFF)), "PNG 图像数据损坏：incorrect header check"},
      {"unknown row filter", grey_png(test::zlib_bytes(grey_rows(7))), "PNG 的行过滤类型 7 无效"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_bytes(dir.file("d.png"), c.file);
    expect_failure(dir.file("d.png"), c.reason, c.name);
  }
}

// Before the image data libpng reads the file through our reader; a file
// that ends there fails with libpng's own words for it.
TEST(PngDecode, FileEndingBeforeTheImageDataFailsAsLibpngSaysIt) {
  const Bytes whole = grey_png(test::zlib_bytes(grey_rows()));
  TempDir dir;
  for (std::size_t size : {std::size_t{12}, std::size_t{20}, std::size_t{8 + 25 + 4}}) {
    test::write_bytes(dir.file("h.png"), Bytes(whole.begin(), whole.begin() + size));
    expect_failure(dir.file("h.png"), "Read Error", std::to_string(size));
  }
}

TEST(PngDecode, ImageDataSplitAnywhereDecodes) {
  const Bytes stream = test::zlib_bytes(grey_rows());
  Bytes rgb;
  for (int y = 0; y < 3; ++y)
    for (std::uint8_t v : {std::uint8_t(10 * y), std::uint8_t(20), std::uint8_t(30), std::uint8_t(40)})
      rgb.insert(rgb.end(), {v, v, v});
  TempDir dir;
  for (std::size_t split : {0, 1, 2, 5}) {
    test::write_bytes(dir.file("s.png"), grey_png(stream, split));
    auto got = load_rgb_image(dir.file("s.png"));
    ASSERT_TRUE(got.ok()) << split << ": " << got.error();
    EXPECT_EQ(got->pixels, rgb) << split;
  }
  // An empty IDAT chunk between two others is no damage either.
  test::write_bytes(dir.file("e.png"), test::png_from_chunks({{"IHDR", test::png_ihdr(4, 3, 8, PNG_COLOR_TYPE_GRAY)},
                                                               {"IDAT", Bytes(stream.begin(), stream.begin() + 4)},
                                                               {"IDAT"},
                                                               {"IDAT", Bytes(stream.begin() + 4, stream.end())},
                                                               {"IEND"}}));
  auto got = load_rgb_image(dir.file("e.png"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->pixels, rgb);
}

// The 16 MiB chunk cap bounds what libpng holds; the image data is streamed
// and never held whole, so an IDAT chunk past the cap decodes.
TEST(PngDecode, ImageDataChunkOver16MiBDecodes) {
  constexpr std::uint32_t kSide = 4243;
  Bytes raw;
  raw.reserve(std::size_t{kSide} * (kSide + 1));
  for (std::uint32_t y = 0; y < kSide; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < kSide; ++x) raw.push_back(static_cast<std::uint8_t>(x ^ y));
  }
  const Bytes stored = test::zlib_bytes(raw, 0);  // stored blocks: a little over the raw size
  ASSERT_GT(stored.size(), 16u << 20);
  TempDir dir;
  test::write_bytes(dir.file("big.png"), test::png_from_chunks({{"IHDR", test::png_ihdr(kSide, kSide, 8, 0)},
                                                                 {"IDAT", stored},
                                                                 {"IEND"}}));
  auto got = load_rgb_image(dir.file("big.png"));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->pixels.size(), std::size_t{kSide} * kSide * 3);
  EXPECT_EQ(got->pixels[3 * (std::size_t{kSide} * 7 + 100)], 100 ^ 7);
}

}  // namespace
}  // namespace vorn::ocr
