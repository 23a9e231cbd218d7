// The image room: the one place where untrusted image files enter the OCR
// service. It turns a path into an 8-bit RGB picture or an error text, and is
// the only code that links the codec libraries (libpng with zlib, libjpeg,
// libtiff; BMP is decoded by its own code). Inside it live, once each: the
// size rules, the file reading policy and the libraries' error and warning
// policy.
//
// Threading: no shared state; any thread, one call per picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace vorn::ocr {

// A decoded picture (width x height x 3 bytes) above this is refused, and so
// is any single decoder buffer above it, from the header, before anything
// large is allocated.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 536870912;  // 512 MiB

// 8-bit RGB picture: rows top to bottom, pixels left to right, R G B bytes;
// pixel (x, y) starts at byte 3 * (y * width + x).
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 3 * width * height bytes
};

// Decodes the file at `path`, taken byte for byte (a path holding a NUL byte
// is refused). The format comes from the extension only, ASCII case ignored:
// png/apng, jpg/jpeg/jfif, tif/tiff, bmp (a name like ".png" has none); the
// content is never sniffed. Only a regular file is read, and opening never
// blocks. The picture is used as stored (no orientation metadata), grey is
// spread to R = G = B, CMYK and YCCK are converted to RGB, alpha is dropped
// without blending, and 16-bit and float samples are scaled to 0-255. A
// picture whose RGB result (width x height x 3) or any other decoder buffer
// would exceed MAX_DECODED_BYTES is refused from the header, before anything
// large is allocated; the picture's memory is touched as its rows are
// decoded, so a file holding a few bytes of a huge picture fails having
// touched little. Damaged or cut-off data fails, JPEG data that libjpeg
// reports as cut off or corrupt included.
// Fails with "读图 {} 失败：{}" (path, decoder text; both made valid UTF-8),
// or "空图" for a picture of width or height 0.
Result<RgbImage> load_rgb_image(const std::string& path);

}  // namespace vorn::ocr
