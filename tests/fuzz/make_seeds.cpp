// Writes the fuzz targets' seed corpora at build time: small valid files of
// every layout the decoders take, one folder per target.
//
// Usage: make_seeds DIR   (writes DIR/png, DIR/jpeg, DIR/tiff, DIR/bmp,
// DIR/wav, DIR/json)
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/audio/support/wav_bytes.h"
#include "tests/ocr/image/support/image_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// This fills a buffer with varied but repeatable bytes: byte i is (i*step) XOR (i>>5), cut to 8
// bits. For example, i=40 with step 7 gives 280 XOR 1 = 281, which is stored as 25.
Bytes pattern(std::size_t n, unsigned step) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * step) ^ (i >> 5));
  return b;
}

// n palette indices below `colours`.
Bytes indices(std::size_t n, unsigned colours) {
  // (i*7) % colours keeps every index below `colours` when colours is nonzero. For example, i=3
  // with 6 colours gives 21 % 6 = 3.
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7) % colours);
  return b;
}

// Each seed is named after the PNG feature it exercises, such as interlacing, palette with
// transparency, 16-bit samples or all row filters.
void png_seeds(const fs::path& dir) {
  using vorn::test::PngLayout;
  // For sub-byte depths the sample count is the packed row size. Sixteen 1-bit pixels give 2 bytes
  // per row, so grey1 needs 2*4, and four 2-bit pixels give 1 byte per row, so palette needs 4.
  const std::vector<std::pair<const char*, PngLayout>> seeds = {
      {"rgb.png", {.width = 12, .height = 9, .color_type = PNG_COLOR_TYPE_RGB, .samples = pattern(12 * 9 * 3, 7)}},
      {"interlaced.png", {.width = 12, .height = 9, .color_type = PNG_COLOR_TYPE_RGB, .interlaced = true,
                          .samples = pattern(12 * 9 * 3, 11)}},
      {"grey1.png", {.width = 16, .height = 4, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1,
                     .samples = pattern(2 * 4, 13)}},
      {"grey_alpha.png", {.width = 5, .height = 5, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA,
                          .samples = pattern(5 * 5 * 2, 3)}},
      {"palette.png", {.width = 4, .height = 4, .color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 2,
                       .samples = pattern(4, 5), .palette = pattern(12, 29), .trns = {0, 128}}},
      {"palette8_filters.png", {.width = 9, .height = 7, .color_type = PNG_COLOR_TYPE_PALETTE,
                                .samples = indices(9 * 7, 6), .palette = pattern(18, 31), .all_filters = true}},
      {"rgba16.png", {.width = 3, .height = 3, .color_type = PNG_COLOR_TYPE_RGBA, .bit_depth = 16,
                      .samples16 = std::vector<std::uint16_t>(3 * 3 * 4, 40000)}},
      {"grey16_interlaced.png", {.width = 11, .height = 10, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16,
                                 .interlaced = true, .samples16 = std::vector<std::uint16_t>(11 * 10, 1234)}},
      {"rgb_filters.png", {.width = 10, .height = 6, .color_type = PNG_COLOR_TYPE_RGB,
                           .samples = pattern(10 * 6 * 3, 13), .all_filters = true}},
  };
  // File names come from the table, so a new case needs only a new row.
  for (const auto& [name, layout] : seeds) vorn::test::write_png((dir / name).string(), layout);
}

void jpeg_seeds(const fs::path& dir) {
  using vorn::test::JpegLayout;
  // The components value and the ycck and adobe flags pick the colour layouts. Four components
  // appear with and without the Adobe flag, and ycck is set only in the one case that needs it.
  const std::vector<std::pair<const char*, JpegLayout>> seeds = {
      {"baseline.jpg", {.width = 16, .height = 16, .pixels = pattern(16 * 16 * 3, 7)}},
      {"grey.jpg", {.width = 16, .height = 8, .components = 1, .pixels = pattern(16 * 8, 5)}},
      {"progressive.jpg", {.width = 16, .height = 16, .progressive = true, .pixels = pattern(16 * 16 * 3, 9)}},
      {"cmyk_adobe.jpg", {.width = 8, .height = 8, .components = 4, .pixels = pattern(8 * 8 * 4, 3)}},
      {"ycck_adobe.jpg", {.width = 8, .height = 8, .components = 4, .ycck = true, .pixels = pattern(8 * 8 * 4, 17)}},
      {"cmyk_plain.jpg", {.width = 8, .height = 8, .components = 4, .adobe = false, .pixels = pattern(8 * 8 * 4, 23)}},
  };
  for (const auto& [name, layout] : seeds) vorn::test::write_jpeg((dir / name).string(), layout);
}

void tiff_seeds(const fs::path& dir) {
  using vorn::test::TiffLayout;
  // The colour map holds three runs of entries, so 3*16 suits the 4-bit palette image and 3*256
  // suits the 8-bit one.
  std::vector<std::uint16_t> colormap(3 * 16);
  for (std::size_t i = 0; i < colormap.size(); ++i) colormap[i] = static_cast<std::uint16_t>(i * 4099);
  std::vector<std::uint16_t> colormap256(3 * 256);
  for (std::size_t i = 0; i < colormap256.size(); ++i) colormap256[i] = static_cast<std::uint16_t>(i * 257);
  // Byte counts follow the packed layout. The 1-bit bilevel image is 16 wide, so it takes 2 bytes
  // per row times 4 rows. The 4-bit palette image is 4 wide, so it takes 2 bytes per row times 2
  // rows. The 16-bit images take 2 bytes per pixel.
  const std::vector<std::pair<const char*, TiffLayout>> seeds = {
      {"strips.tif", {.width = 8, .height = 6, .bytes = pattern(8 * 6 * 3, 7)}},
      {"tiles.tif", {.width = 20, .height = 18, .tile = 16, .bytes = pattern(20 * 18 * 3, 5)}},
      {"separate.tif", {.width = 6, .height = 4, .separate = true, .bytes = pattern(6 * 4 * 3, 3)}},
      {"bilevel.tif", {.width = 16, .height = 4, .spp = 1, .bps = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                       .bytes = pattern(2 * 4, 9)}},
      {"grey16.tif", {.width = 4, .height = 4, .spp = 1, .bps = 16, .photometric = PHOTOMETRIC_MINISBLACK,
                      .bytes = pattern(4 * 4 * 2, 31)}},
      {"lzw.tif", {.width = 8, .height = 6, .compression = COMPRESSION_LZW, .bytes = pattern(8 * 6 * 3, 2)}},
      {"deflate.tif", {.width = 8, .height = 6, .compression = COMPRESSION_ADOBE_DEFLATE,
                       .bytes = pattern(8 * 6 * 3, 4)}},
      {"packbits.tif", {.width = 8, .height = 6, .compression = COMPRESSION_PACKBITS, .bytes = Bytes(8 * 6 * 3, 9)}},
      {"jpeg.tif", {.width = 16, .height = 16, .compression = COMPRESSION_JPEG, .rows_per_strip = 16,
                    .bytes = pattern(16 * 16 * 3, 6)}},
      // YCbCr JPEG in strips of 16 rows: RowsPerStrip, the strips and the JPEG sizes must agree.
      {"jpeg_strips.tif", {.width = 24, .height = 48, .photometric = PHOTOMETRIC_YCBCR,
                           .compression = COMPRESSION_JPEG, .rows_per_strip = 16, .bytes = pattern(24 * 48 * 3, 5)}},
      {"palette.tif", {.width = 4, .height = 2, .spp = 1, .bps = 4, .photometric = PHOTOMETRIC_PALETTE,
                       .bytes = pattern(2 * 2, 13), .colormap = colormap}},
      {"palette8.tif", {.width = 6, .height = 3, .spp = 1, .bps = 8, .photometric = PHOTOMETRIC_PALETTE,
                        .bytes = indices(6 * 3, 16), .colormap = colormap256}},
      {"lzw_predictor.tif", {.width = 8, .height = 6, .compression = COMPRESSION_LZW, .bytes = pattern(8 * 6 * 3, 3),
                             .predictor = PREDICTOR_HORIZONTAL}},
      {"deflate_predictor16.tif", {.width = 5, .height = 4, .spp = 1, .bps = 16, .photometric = PHOTOMETRIC_MINISBLACK,
                                   .compression = COMPRESSION_ADOBE_DEFLATE, .bytes = pattern(5 * 4 * 2, 9),
                                   .predictor = PREDICTOR_HORIZONTAL}},
      {"float_predictor.tif", {.width = 4, .height = 3, .spp = 1, .bps = 32, .photometric = PHOTOMETRIC_MINISBLACK,
                               .sample_format = SAMPLEFORMAT_IEEEFP, .compression = COMPRESSION_LZW,
                               .bytes = Bytes(4 * 3 * 4, 0x3E), .predictor = PREDICTOR_FLOATINGPOINT}},
      {"cmyk.tif", {.width = 4, .height = 4, .spp = 4, .photometric = PHOTOMETRIC_SEPARATED,
                    .bytes = pattern(4 * 4 * 4, 19)}},
  };
  // Each layout goes through the shared test writer, so the seeds match the files the image tests
  // use.
  for (const auto& [name, layout] : seeds) vorn::test::write_tiff((dir / name).string(), layout);
}

void bmp_seeds(const fs::path& dir) {
  using vorn::test::PaletteBmp;
  // The 48 bytes give 16 three-byte colours. The 1-bit images take the first 6 bytes, which is two
  // colours.
  const Bytes palette = pattern(16 * 3, 37);
  // The negative height selects rows stored top to bottom, as BMP defines. Each images' index
  // count equals width times height, 9*3=27 for bits1.
  const std::vector<std::pair<const char*, PaletteBmp>> seeds = {
      {"bits1.bmp", {.width = 9, .height = 3, .bits = 1, .palette = Bytes(palette.begin(), palette.begin() + 6),
                     .indices = indices(27, 2)}},
      {"bits4.bmp", {.width = 5, .height = 3, .bits = 4, .palette = palette, .indices = indices(15, 16)}},
      {"bits8_top_down.bmp", {.width = 5, .height = -3, .bits = 8, .palette = palette, .indices = indices(15, 16)}},
      {"os2.bmp", {.width = 7, .height = 2, .bits = 1, .palette = Bytes(palette.begin(), palette.begin() + 6),
                   .indices = indices(14, 2), .os2 = true}},
  };
  for (const auto& [name, layout] : seeds) vorn::test::write_bytes((dir / name).string(), vorn::test::palette_bmp(layout));
  vorn::test::write_bmp((dir / "bits24.bmp").string(), 5, 3, pattern(5 * 3 * 3, 7), 24, false);
  vorn::test::write_bmp((dir / "bits32_top_down.bmp").string(), 4, 3, pattern(4 * 3 * 4, 5), 32, true);
  const Bytes bgr0 = {255, 255, 255, 0, 0, 0, 255, 0, 0, 128, 0, 0, 255, 0, 0, 0};
  // The RLE images share one small palette, and each run stream is passed in as raw bytes to
  // rle_bmp.
  vorn::test::write_bytes((dir / "rle8.bmp").string(),
                          vorn::test::rle_bmp(4, 3, 8, bgr0, {2, 1, 2, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 2, 1, 0, 0, 1}));
  vorn::test::write_bytes((dir / "rle4.bmp").string(),
                          vorn::test::rle_bmp(6, 2, 4, bgr0, {4, 0x12, 0, 3, 0x31, 0x20, 0, 0, 6, 0x33, 0, 1}));
  // Bit fields: 5-6-5 after a 40-byte header and inside a 56-byte one, 32 bits inside a 124-byte one.
  auto words = [](std::size_t n, std::uint32_t step) {
    std::vector<std::uint32_t> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<std::uint32_t>(i * step);
    return w;
  };
  using vorn::test::BitFieldBmp;
  // These three cover 5-6-5 fields with a 40-byte header and with a 56-byte one, and explicit
  // 32-bit masks plus alpha with a 124-byte header.
  const std::vector<std::pair<const char*, BitFieldBmp>> fields = {
      {"bits16_565.bmp", {.width = 5, .height = 3, .words = words(15, 4099)}},
      {"bits16_565_v3.bmp", {.width = 5, .height = 3, .header = 56, .words = words(15, 2053)}},
      {"bits32_v5.bmp", {.width = 3, .height = 2, .bits = 32, .header = 124,
                         .masks = {0xFF0000, 0xFF00, 0xFF}, .alpha_mask = 0xFF000000, .words = words(6, 0x1020304)}},
  };
  for (const auto& [name, layout] : fields)
    vorn::test::write_bytes((dir / name).string(), vorn::test::bit_field_bmp(layout));
}

void wav_seeds(const fs::path& dir) {
  using vorn::test::WavFormat;
  // wav_bytes returns unsigned char bytes, so they are copied into the Bytes type that write_bytes
  // takes.
  auto save = [&](const char* name, const std::vector<unsigned char>& bytes) {
    vorn::test::write_bytes((dir / name).string(), Bytes(bytes.begin(), bytes.end()));
  };
  // Each seed varies one of sample width, channel count, rate and format. The 24-bit stereo seed
  // gives four samples, which is two frames.
  save("pcm16_mono.wav", vorn::test::wav_bytes(WavFormat::Pcm, 16, 1, 48000, vorn::test::le_bytes({0, 1000, -1000, 32767}, 2)));
  save("pcm24_stereo.wav", vorn::test::wav_bytes(WavFormat::Pcm, 24, 2, 44100, vorn::test::le_bytes({1, -1, 8388607, -8388608}, 3)));
  save("pcm8.wav", vorn::test::wav_bytes(WavFormat::Pcm, 8, 1, 8000, {0, 128, 255, 64}));
  save("float32.wav", vorn::test::wav_bytes(WavFormat::Float, 32, 1, 16000, vorn::test::le_bytes({0x3F000000, 0xBF000000}, 4)));
}

void json_seeds(const fs::path& dir) {
  const std::vector<std::pair<const char*, std::string>> seeds = {
      {"recognize.json", R"({"op":"recognize","id":"r1","path":"/tmp/a.png"})"},
      {"ping.json", R"({"op":"ping","id":"p"})"},
      {"nested.json", R"({"id":"x","extra":[1,-2.5e3,true,null,{"k":"\u4e2d\ud83d\ude00"}],"op":"shutdown"})"},
  };
  // Binary mode writes the text bytes unchanged.
  for (const auto& [name, text] : seeds) std::ofstream(dir / name, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with status 2 and writes nothing.
  if (argc != 2) return 2;
  const fs::path root = argv[1];
  const std::vector<std::pair<const char*, void (*)(const fs::path&)>> sets = {
      {"png", png_seeds}, {"jpeg", jpeg_seeds}, {"tiff", tiff_seeds},
      {"bmp", bmp_seeds}, {"wav", wav_seeds},   {"json", json_seeds},
  };
  // Each folder is removed and made again before writing, so seeds from an earlier run that are no
  // longer in the tables do not linger in the corpus.
  for (const auto& [name, write] : sets) {
    fs::remove_all(root / name);
    fs::create_directories(root / name);
    write(root / name);
  }
  return 0;
}
