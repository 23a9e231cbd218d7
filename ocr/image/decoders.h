// Per-format decoders behind load_rgb_image (internal to the image room).
// Each opens the file itself (file_input.h), charges every buffer it and its
// library hold at the same time to the decode's Budget, and returns an 8-bit
// RGB picture or the decoder's own error text without the path. A picture
// of width or height 0 may come back when the format allows one;
// load_rgb_image rejects it.
//
// Memory: before anything large is allocated, every decoder checks the
// picture it will produce (width x height x 3 bytes) and each other buffer
// it needs against MAX_DECODED_BYTES (check_picture_size), and charges them
// to the budget. Buffers for a whole picture are allocated untouched and
// filled as the rows arrive (the RGB picture through RgbRows, rgb_rows.h).
// Threading: no shared state; one call per thread at a time per file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ocr/image/budget.h"
#include "ocr/image/image.h"

namespace vorn::ocr::decode {

Result<RgbImage> png(const std::string& path, Budget& budget);
Result<RgbImage> jpeg(const std::string& path, Budget& budget);
Result<RgbImage> tiff(const std::string& path, Budget& budget);
Result<RgbImage> bmp(const std::string& path, Budget& budget);

// The refusal text for a buffer of `bytes`: empty when within
// MAX_DECODED_BYTES, else the error text.
std::string check_decoded_size(std::uint64_t bytes);

// The size rule of one picture: the RGB result of width x height x 3 bytes
// and `other_buffer`, the largest further buffer the decoder holds (stored
// samples, a whole-picture raster), must each fit MAX_DECODED_BYTES. Empty
// when both do, else the refusal text naming the larger. Never overflows.
std::string check_picture_size(std::uint64_t width, std::uint64_t height, std::uint64_t other_buffer = 0);

// A progressive JPEG is read once per scan over the whole picture: more scans
// than this, or more scans x pixels, are refused. Cameras and screenshot
// tools write at most a few dozen scans.
inline constexpr std::uint64_t MAX_JPEG_SCANS = 100;
inline constexpr std::uint64_t MAX_JPEG_SCAN_PIXELS = 1ull << 33;  // 48 scans of the largest picture

// The refusal text for a JPEG with `scans` scans of `pixels` pixels so far:
// empty while both limits hold.
std::string jpeg_scan_refusal(std::uint64_t scans, std::uint64_t pixels);

// The error text of a decode that a codec library (libpng, libjpeg) gave up
// on, the most telling first: `refusal`, a limit of the driver's that
// stopped the library (empty for none); the budget's refusal, for the
// library then only saw an allocation fail; the library's own message
// (empty for none); else `fallback`.
std::string codec_failure(std::string_view refusal, const Budget& budget, std::string_view library_message,
                          std::string_view fallback);

// a * b * c, saturated at UINT64_MAX.
std::uint64_t product(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1);

}  // namespace vorn::ocr::decode
