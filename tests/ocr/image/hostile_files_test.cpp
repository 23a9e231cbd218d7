// Files made to hurt the service: each must give an error or a correct
// picture, fast and within the decode budget, never a signal, filler read as
// pixels, or gigabytes of memory. The files are generated here; the large
// ones are only claimed by their headers.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ocr/image/image.h"
#include "ocr/image/support/image_files.h"
#include "ocr/image/support/load_checks.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

constexpr char kBudgetLimit[] = "805306368";  // 768 MiB

using test::expect_failure;
using test::failure;
using test::noise;

// A refusal by the decode budget, whatever the exact sum it names.
void expect_over_budget(const std::string& path, const std::string& what) {
  auto got = load_rgb_image(path);
  ASSERT_FALSE(got.ok()) << what;
  const std::string head = failure(path, "解码需要同时占用 ");
  const std::string tail = std::string(" 字节内存，超过上限 ") + kBudgetLimit + " 字节";
  EXPECT_EQ(got.error().rfind(head, 0), 0u) << what << ": " << got.error();
  EXPECT_TRUE(got.error().ends_with(tail)) << what << ": " << got.error();
}

// Another process rewrites the picture in place while it is decoded: the
// file shrinks under the decoder. That must end in an error or a picture.
TEST(HostileFiles, FileCutWhileDecodingGivesAnErrorOrAPicture) {
  TempDir dir;
  constexpr std::uint32_t kSide = 1500;
  const Bytes rgb = noise(std::size_t{kSide} * kSide * 3, 7);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const std::vector<Case> cases = {
      {"cut.bmp", [&](const std::string& p) { test::write_bmp(p, kSide, kSide, rgb, 24, false); }},
      {"cut.jpg", [&](const std::string& p) { test::write_jpeg(p, kSide, kSide, rgb, false); }},
      {"cut.tif", [&](const std::string& p) { test::write_tiff(p, {.width = kSide, .height = kSide, .bytes = rgb}); }},
      {"cut.png", [&](const std::string& p) {
         test::write_png(p, {.width = kSide, .height = kSide, .color_type = PNG_COLOR_TYPE_RGB, .samples = rgb});
       }},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    c.write(path);
    const Bytes whole = test::read_bytes(path);
    for (int delay_us : {0, 200, 1000, 3000, 10000, 30000}) {
      test::write_bytes(path, whole);
      std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ASSERT_EQ(::truncate(path.c_str(), 600), 0);
      });
      auto got = load_rgb_image(path);
      cutter.join();
      if (got.ok()) {
        EXPECT_EQ(got->pixels.size(), std::size_t{kSide} * kSide * 3) << c.name;
      }
    }
  }
}

// The peak resident memory of this process in bytes, and its reset to the
// present (false where the kernel cannot reset it).
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A file that holds a few bytes of a 13000 x 13000 picture (507 MB of RGB;
// the TIFF a smaller one) must fail having touched what it held, not the
// picture it claims.
TEST(HostileFiles, FewBytesOfAHugePictureFailWithoutTouchingIt) {
  if (!reset_peak_resident()) GTEST_SKIP() << "the kernel cannot reset the peak resident size";
  constexpr std::uint32_t kSide = 13000;
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const std::vector<Case> cases = {
      {"cut.png", [&](const std::string& p) {
         Bytes rows;
         for (int y = 0; y < 2; ++y) {
           rows.push_back(0);
           const Bytes row = noise(std::size_t{kSide} * 3, 9 + y);
           rows.insert(rows.end(), row.begin(), row.end());
         }
         Bytes stream = test::zlib_bytes(rows, 1);
         stream.resize(100);
         test::write_bytes(p, test::png_from_chunks({{"IHDR", test::png_ihdr(kSide, kSide, 8, PNG_COLOR_TYPE_RGB)},
                                                     {"IDAT", stream}}));
       }},
      {"cut.jpg", [](const std::string& p) {
         test::write_jpeg(p, {.width = 64, .height = 64, .pixels = noise(64 * 64 * 3, 4)});
         Bytes b = test::read_bytes(p);
         ASSERT_TRUE(test::patch_jpeg_size(b, kSide, kSide));
         b.resize(b.size() - 2);  // no end marker: the scan runs out
         test::write_bytes(p, b);
       }},
      // 8000 x 8000: its stored samples, strip and RGB picture (192 MB
      // each) fit the decode budget together.
      {"cut.tif", [](const std::string& p) {
         test::write_tiff(p, {.width = 64, .height = 64, .compression = COMPRESSION_LZW, .rows_per_strip = 64,
                              .bytes = noise(64 * 64 * 3, 6)});
         Bytes b = test::read_bytes(p);
         ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_IMAGEWIDTH, 8000));
         ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_IMAGELENGTH, 8000));
         ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_ROWSPERSTRIP, 8000));
         test::write_bytes(p, b);
       }},
      {"cut.bmp", [](const std::string& p) {
         // RLE8: two runs, then the stream ends.
         test::write_bytes(p, test::rle_bmp(kSide, kSide, 8, {0, 0, 0, 0, 255, 255, 255, 0}, {255, 1, 255, 0}));
       }},
  };
  for (const auto& c : cases) {
    c.write(dir.file(c.name));
    ASSERT_TRUE(reset_peak_resident());
    const std::uint64_t before = peak_resident();
    auto got = load_rgb_image(dir.file(c.name));
    const std::uint64_t grown = peak_resident() - before;
    EXPECT_FALSE(got.ok()) << c.name;
    EXPECT_LT(grown, 64u << 20) << c.name;
  }
}

// A 1 x 1 PNG whose text chunk claims 2 GiB: refused from its length,
// nothing allocated for it.
TEST(HostileFiles, PngChunkClaimingGigabytesIsRefused) {
  TempDir dir;
  const Bytes file = test::png_from_chunks({
      {"IHDR", test::png_ihdr(1, 1, 8, PNG_COLOR_TYPE_GRAY)},
      {"tEXt", {'a', 0, 'b'}, 0x7FFFFFFF},
  });
  test::write_bytes(dir.file("text.png"), file);
  expect_failure(dir.file("text.png"), "tEXt: chunk data is too large", "text chunk");
}

// One row of 16-bit RGBA pixels: the RGB picture fits 512 MiB exactly, but
// libpng's two rows at the stored depth (8 bytes a pixel) do not fit the
// budget beside it.
TEST(HostileFiles, PngRowsAtTheStoredDepthCountAgainstTheBudget) {
  TempDir dir;
  const std::uint32_t width = 178956970;
  const Bytes file = test::png_from_chunks({
      {"IHDR", test::png_ihdr(width, 1, 16, PNG_COLOR_TYPE_RGBA)},
      {"IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"IEND"},
  });
  test::write_bytes(dir.file("wide.png"), file);
  expect_over_budget(dir.file("wide.png"), "wide row");
}

// A small valid JPEG with hundreds of scans: every scan is a pass over the
// whole picture, so the count is bounded.
TEST(HostileFiles, JpegWithHundredsOfScansIsRefused) {
  TempDir dir;
  test::write_jpeg(dir.file("scans.jpg"), {.width = 64, .height = 64, .components = 1,
                                           .every_bit_its_own_scan = true, .pixels = noise(64 * 64, 3)});
  expect_failure(dir.file("scans.jpg"), "JPEG 的扫描数 101 超过上限 100", "704 scans");
  // The same picture with the usual handful of scans decodes.
  test::write_jpeg(dir.file("few.jpg"), {.width = 64, .height = 64, .components = 1, .progressive = true,
                                         .pixels = noise(64 * 64, 3)});
  EXPECT_TRUE(load_rgb_image(dir.file("few.jpg")).ok());
}

// Palette entries as B, G, R.
const Bytes kTwo = {0, 0, 255, 255, 0, 0};  // red, blue
const Bytes kRed = {255, 0, 0}, kBlue = {0, 0, 255};

Bytes pixels_of(const std::vector<Bytes>& colours) {
  Bytes out;
  for (const auto& c : colours) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(HostileFiles, PaletteBmpDecodesOnlyEntriesTheFileHolds) {
  struct Case {
    const char* name;
    test::PaletteBmp layout;
    Bytes rgb;  // empty: the decode fails with `reason`
    std::string reason;
  };
  const std::string bad_index = "BMP 像素的调色板索引超出调色板";
  const std::vector<Case> cases = {
      {"OS/2 1.x, 1 bit, two 3-byte entries",
       {.width = 3, .height = 2, .bits = 1, .palette = kTwo, .indices = {0, 1, 1, 1, 0, 0}, .os2 = true},
       pixels_of({kRed, kBlue, kBlue, kBlue, kRed, kRed}), ""},
      {"8 bits, two entries",
       {.width = 2, .height = 1, .bits = 8, .palette = kTwo, .indices = {1, 0}, .colours_used = 2},
       pixels_of({kBlue, kRed}), ""},
      {"4 bits, top-down",
       {.width = 3, .height = -2, .bits = 4, .palette = kTwo, .indices = {0, 1, 0, 1, 1, 0}},
       pixels_of({kRed, kBlue, kRed, kBlue, kBlue, kRed}), ""},
      {"8 bits, index past a two-entry palette",
       {.width = 2, .height = 1, .bits = 8, .palette = kTwo, .indices = {1, 5}, .colours_used = 2}, {}, bad_index},
      {"1 bit, index past a one-entry palette",
       {.width = 2, .height = 1, .bits = 1, .palette = {9, 9, 9}, .indices = {0, 1}}, {}, bad_index},
      {"pixel data at offset 0",
       {.width = 2, .height = 1, .bits = 8, .palette = kTwo, .indices = {0, 1}, .offset = 0}, {},
       "BMP 的像素数据位置无效"},
      {"pixel data inside the palette",
       {.width = 2, .height = 1, .bits = 8, .palette = kTwo, .indices = {0, 1}, .offset = 14 + 40 + 2}, {},
       "BMP 的像素数据位置无效"},
      {"more colours than 4 bits hold",
       {.width = 2, .height = 1, .bits = 4, .palette = kTwo, .indices = {0, 1}, .colours_used = 17}, {},
       "BMP 的调色板大小无效"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    test::write_bytes(dir.file("p.bmp"), test::palette_bmp(c.layout));
    if (c.rgb.empty()) {
      expect_failure(dir.file("p.bmp"), c.reason, c.name);
      continue;
    }
    auto got = load_rgb_image(dir.file("p.bmp"));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(got->pixels, c.rgb) << c.name;
  }
}

TEST(HostileFiles, RleIndexPastThePaletteFails) {
  TempDir dir;
  // Two palette entries; the run uses entry 7.
  test::write_bytes(dir.file("r.bmp"), test::rle_bmp(2, 1, 8, {0, 0, 255, 0, 255, 0, 0, 0}, {2, 7, 0, 1}));
  expect_failure(dir.file("r.bmp"), "BMP 像素的调色板索引超出调色板", "rle8");
}

// A colour map of 256 light greys, darker with the index.
std::vector<std::uint16_t> grey_map() {
  std::vector<std::uint16_t> map(3 * 256);
  for (std::size_t i = 0; i < 256; ++i) map[i] = map[256 + i] = map[512 + i] = std::uint16_t(65535 - 200 * i);
  return map;
}

// The strip of a TIFF's first directory as a writable span of the file.
Bytes::iterator first_strip(Bytes& b) { return b.begin() + test::tiff_values(b, TIFFTAG_STRIPOFFSETS).at(0); }

// The first strip's byte count lowered by `by`.
std::function<bool(Bytes&)> strip_cut_by(std::uint32_t by) {
  return [by](Bytes& b) {
    std::vector<std::uint32_t> counts = test::tiff_values(b, TIFFTAG_STRIPBYTECOUNTS);
    if (counts.empty()) return false;
    counts[0] -= by;
    return test::set_tiff_values(b, TIFFTAG_STRIPBYTECOUNTS, counts);
  };
}

// libtiff reports most of these only as warnings and carries on with
// filler, or without the tag it could not read. The table holds a case for
// every damage pattern of codec_policy.cpp; with libtiff 4.5 "Incorrect
// count for" comes as a tag warning (judged by its tag), "missing required"
// as a warning only for the byte counts (judged by the rebuilt-counts rule),
// and "not terminated with EOI", "Bad code word" and "Not enough data" as
// errors, which fail the decode with their text just the same.
TEST(HostileFiles, DamagedTiffIsNotASuccess) {
  TempDir dir;
  const Bytes rgb = noise(64 * 100 * 3, 5);
  Bytes grey(64 * 100), bits(8 * 10);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>((i * 37) ^ 0x5A);
  const test::TiffLayout lzw_grey{.width = 64, .height = 100, .spp = 1, .bps = 8,
                                  .photometric = PHOTOMETRIC_MINISBLACK, .compression = COMPRESSION_LZW,
                                  .rows_per_strip = 100, .bytes = grey};
  test::TiffLayout packbits_grey = lzw_grey;
  packbits_grey.compression = COMPRESSION_PACKBITS;
  // 64 x 10 bilevel rows, Group 3 (one-dimensional) and Group 4 fax.
  const test::TiffLayout g3{.width = 64, .height = 10, .spp = 1, .bps = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                            .compression = COMPRESSION_CCITTFAX3, .rows_per_strip = 10, .bytes = bits};
  test::TiffLayout g4 = g3;
  g4.compression = COMPRESSION_CCITTFAX4;
  const test::TiffLayout ycbcr_jpeg{.width = 64, .height = 64, .photometric = PHOTOMETRIC_YCBCR,
                                    .compression = COMPRESSION_JPEG, .rows_per_strip = 64,
                                    .bytes = noise(64 * 64 * 3, 6)};
  struct Case {
    const char* name;
    test::TiffLayout layout;
    std::function<bool(Bytes&)> damage;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // Without it libtiff reads the indices as grey levels.
      {"palette whose colour map lies past the end",
       {.width = 64, .height = 48, .spp = 1, .bps = 8, .photometric = PHOTOMETRIC_PALETTE,
        .bytes = Bytes(64 * 48, 3), .colormap = grey_map()},
       [](Bytes& b) { return test::set_tiff_entry(b, TIFFTAG_COLORMAP, TIFF_SHORT, 3 * 256, 1000000); },
       "TIFFReadDirectory: IO error during reading of \"ColorMap\"; tag ignored"},
      // Each 16-row JPEG stands for 255 rows: the rest would stay black.
      {"JPEG strips of 16 rows under RowsPerStrip 255",
       {.width = 300, .height = 300, .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG,
        .rows_per_strip = 16, .bytes = Bytes(300 * 300 * 3, 246)},
       [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_ROWSPERSTRIP, 255); },
       "JPEGPreDecode: Improper JPEG strip/tile size, expected 300x255, got 300x16"},
      // Without it the differences are read as the samples.
      {"LZW predictor entry of a wrong type",
       {.width = 300, .height = 30, .compression = COMPRESSION_LZW, .bytes = Bytes(300 * 30 * 3, 246),
        .predictor = PREDICTOR_HORIZONTAL},
       [](Bytes& b) { return test::set_tiff_entry(b, TIFFTAG_PREDICTOR, TIFF_RATIONAL, 1, 2); },
       "TIFFFetchNormalTag: Incompatible type for \"Predictor\"; tag ignored"},
      // Without it white-is-zero grey reads inverted.
      {"photometric entry of a wrong type",
       {.width = 8, .height = 4, .spp = 1, .bps = 8, .photometric = PHOTOMETRIC_MINISWHITE, .bytes = Bytes(8 * 4, 9)},
       [](Bytes& b) { return test::set_tiff_entry(b, TIFFTAG_PHOTOMETRIC, TIFF_RATIONAL, 1, 8); },
       "TIFFFetchNormalTag: Incompatible type for \"PhotometricInterpretation\"; tag ignored"},
      // Recalculated byte counts of compressed strips are a guess.
      {"LZW strip without a byte count",
       {.width = 64, .height = 100, .compression = COMPRESSION_LZW, .rows_per_strip = 100, .bytes = rgb},
       [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_STRIPBYTECOUNTS, 0); },
       "TIFFReadDirectory: Bogus \"StripByteCounts\" field, ignoring and calculating from imagelength"},
      {"JPEG strip cut short",
       {.width = 64, .height = 100, .compression = COMPRESSION_JPEG, .rows_per_strip = 100, .bytes = rgb},
       [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_STRIPBYTECOUNTS, 2000); },
       "JPEGLib: Premature end of JPEG file"},
      {"2 strip offsets for 100 strips", {.width = 64, .height = 100, .rows_per_strip = 1, .bytes = rgb},
       [](Bytes& b) { return test::set_tiff_tag_count(b, TIFFTAG_STRIPOFFSETS, 2); },
       "TIFFFetchStripThing: Incorrect count for \"StripOffsets\"; tag ignored"},
      {"2 tile offsets for 28 tiles", {.width = 64, .height = 100, .tile = 16, .bytes = rgb},
       [](Bytes& b) { return test::set_tiff_tag_count(b, TIFFTAG_TILEOFFSETS, 2); },
       "TIFFFetchStripThing: Incorrect count for \"TileOffsets\"; tag ignored"},
      {"strip at offset 0", {.width = 64, .height = 100, .rows_per_strip = 100, .bytes = rgb},
       [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_STRIPOFFSETS, 0); }, "TIFF 缺少第 0 块像素数据"},
      // "missing required": byte counts guessed for compressed rows.
      {"LZW strip without a StripByteCounts entry", lzw_grey,
       [](Bytes& b) { return test::remove_tiff_tag(b, TIFFTAG_STRIPBYTECOUNTS); },
       "TIFFReadDirectory: TIFF directory is missing required \"StripByteCounts\" field, calculating from "
       "imagelength"},
      {"no StripOffsets entry", lzw_grey, [](Bytes& b) { return test::remove_tiff_tag(b, TIFFTAG_STRIPOFFSETS); },
       "MissingRequired: TIFF directory is missing required \"StripOffsets\" field"},
      // "not terminated with EOI": the LZW stream runs out first.
      {"LZW strip cut short", lzw_grey, strip_cut_by(10),
       "LZWDecode: LZWDecode: Strip 0 not terminated with EOI code"},
      // "Premature EOL" and "Line length mismatch": fax rows of 64 pixels
      // under another width.
      {"fax rows shorter than the width", g3, [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_IMAGEWIDTH, 80); },
       "Fax3Decode1D: Premature EOL at line 0 of strip 0 (got 64, expected 80)"},
      {"fax rows longer than the width", g3, [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_IMAGEWIDTH, 40); },
       "Fax3Decode1D: Line length mismatch at line 2 of strip 0 (got 41, expected 40)"},
      // "Premature EOF" and "Bad code word".
      {"fax strip cut short", g4, strip_cut_by(10), "Fax4Decode: Premature EOF at line 9 of strip 0 (x 25)"},
      {"fax code of zeros", g4,
       [](Bytes& b) {
         std::fill_n(first_strip(b) + 2, 2, 0);
         return true;
       },
       "Fax4Decode: Bad code word at line 0 of strip 0 (x 2)"},
      // "Not enough data".
      {"PackBits strip cut short", packbits_grey, strip_cut_by(20), "PackBitsDecode: Not enough data for scanline 0"},
      // "truncated": even a describing tag, as the policy reads the text.
      {"software text with a NUL inside", {.width = 8, .height = 10, .spp = 1, .bps = 8,
        .photometric = PHOTOMETRIC_MINISBLACK, .rows_per_strip = 10, .bytes = Bytes(80, 9), .software = "scan ner"},
       [](Bytes& b) {
         const std::string text = "scan ner";
         auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
         if (at == b.end()) return false;
         at[4] = 0;
         return true;
       },
       "TIFFFetchNormalTag: ASCII value for tag \"Software\" contains null byte in value; value incorrectly "
       "truncated during reading due to implementation limitations"},
      // "Unable to auto-correct" and "orrupt": no JPEG header in the first
      // strip to read the subsampling from.
      {"JPEG strip without its start marker", ycbcr_jpeg,
       [](Bytes& b) {
         std::fill_n(first_strip(b), 4, 0);
         return true;
       },
       "JPEGFixupTagsSubsampling: Unable to auto-correct subsampling values, likely corrupt JPEG compressed data "
       "in first strip/tile; auto-correcting skipped"},
  };
  for (const auto& c : cases) {
    test::write_tiff(dir.file("ok.tif"), c.layout);
    ASSERT_TRUE(load_rgb_image(dir.file("ok.tif")).ok()) << c.name;
    Bytes bytes = test::read_bytes(dir.file("ok.tif"));
    ASSERT_TRUE(c.damage(bytes)) << c.name;
    test::write_bytes(dir.file("bad.tif"), bytes);
    expect_failure(dir.file("bad.tif"), c.reason, c.name);
  }
}

// Warnings after which libtiff reads exactly what the file holds: byte
// counts it recalculates for uncompressed rows that lie inside the file, and
// a tag that only describes the picture.
TEST(HostileFiles, TiffThatLibtiffReadsExactlyDespiteAWarningDecodes) {
  TempDir dir;
  Bytes grey(8 * 10);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 3);
  const test::TiffLayout rows{.width = 8, .height = 10, .spp = 1, .bps = 8, .photometric = PHOTOMETRIC_MINISBLACK,
                              .rows_per_strip = 1, .bytes = grey, .software = "scanner"};
  struct Case {
    const char* name;
    test::TiffLayout layout;
    std::function<bool(Bytes&)> damage;
  };
  const std::vector<Case> cases = {
      {"byte counts 8, 9, 8, 9 ... for rows of 8 bytes", rows,
       [](Bytes& b) {
         std::vector<std::uint32_t> counts = test::tiff_values(b, TIFFTAG_STRIPBYTECOUNTS);
         for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = 8 + i % 2;
         return counts.size() == 10 && test::set_tiff_values(b, TIFFTAG_STRIPBYTECOUNTS, counts);
       }},
      {"one strip whose byte count is short of its rows", {.width = 8, .height = 10, .spp = 1, .bps = 8,
        .photometric = PHOTOMETRIC_MINISBLACK, .rows_per_strip = 10, .bytes = grey},
       [](Bytes& b) { return test::patch_tiff_tag(b, TIFFTAG_STRIPBYTECOUNTS, 5); }},
      {"software entry of a wrong type", rows,
       [](Bytes& b) { return test::set_tiff_entry(b, TIFFTAG_SOFTWARE, TIFF_SHORT, 8, 0); }},
      // libtiff's "missing required" warning, judged by the rebuilt-counts
      // rule (libtiff rebuilds the counts of a single strip only).
      {"uncompressed strip without a StripByteCounts entry", {.width = 8, .height = 10, .spp = 1, .bps = 8,
        .photometric = PHOTOMETRIC_MINISBLACK, .rows_per_strip = 10, .bytes = grey},
       [](Bytes& b) { return test::remove_tiff_tag(b, TIFFTAG_STRIPBYTECOUNTS); }},
  };
  for (const auto& c : cases) {
    test::write_tiff(dir.file("ok.tif"), c.layout);
    Bytes bytes = test::read_bytes(dir.file("ok.tif"));
    ASSERT_TRUE(c.damage(bytes)) << c.name;
    test::write_bytes(dir.file("odd.tif"), bytes);
    auto got = load_rgb_image(dir.file("odd.tif"));
    if (!got.ok()) {
      ADD_FAILURE() << c.name << ": " << got.error();
      continue;
    }
    Bytes rgb;
    for (std::uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});
    EXPECT_EQ(got->pixels, rgb) << c.name;
  }
  // Recalculated counts whose rows reach past the end of the file still fail.
  test::write_tiff(dir.file("ok.tif"), {.width = 8, .height = 10, .spp = 1, .bps = 8,
                                        .photometric = PHOTOMETRIC_MINISBLACK, .rows_per_strip = 10, .bytes = grey});
  Bytes bytes = test::read_bytes(dir.file("ok.tif"));
  ASSERT_TRUE(test::patch_tiff_tag(bytes, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(bytes.size() - 10)));
  ASSERT_TRUE(test::patch_tiff_tag(bytes, TIFFTAG_STRIPBYTECOUNTS, 5));
  test::write_bytes(dir.file("past.tif"), bytes);
  expect_failure(dir.file("past.tif"), "TIFF 第 0 块像素数据超出文件末尾", "rows past the end");
}

// Each buffer alone is within 512 MiB, all of them together are not: the
// RGBA raster of a CMYK picture (512 MiB) beside its RGB result (384 MiB).
TEST(HostileFiles, BuffersAliveTogetherAreChargedToOneBudget) {
  TempDir dir;
  test::write_tiff(dir.file("cmyk.tif"), {.width = 16, .height = 16, .spp = 4, .photometric = PHOTOMETRIC_SEPARATED,
                                          .compression = COMPRESSION_ADOBE_DEFLATE, .rows_per_strip = 16,
                                          .bytes = Bytes(16 * 16 * 4, 40)});
  Bytes b = test::read_bytes(dir.file("cmyk.tif"));
  ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_IMAGEWIDTH, 16384));
  ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_IMAGELENGTH, 8192));
  ASSERT_TRUE(test::patch_tiff_tag(b, TIFFTAG_ROWSPERSTRIP, 8192));
  test::write_bytes(dir.file("cmyk.tif"), b);
  expect_over_budget(dir.file("cmyk.tif"), "cmyk raster and rgb");
}

}  // namespace
}  // namespace vorn::ocr
