// Per-format decoders behind load_rgb_image (internal to the engine library).
// Each opens the file itself and returns an 8-bit RGB picture, or the
// decoder's own error text without the path. A picture of width or height 0
// may come back when the format allows one; load_rgb_image rejects it.
// Threading: no shared state; one call per thread at a time per file.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "ocr/engine/preproc.h"

namespace vorn::ocr::decode {

Result<RgbImage> png(const std::string& path);
Result<RgbImage> jpeg(const std::string& path);
Result<RgbImage> tiff(const std::string& path);
Result<RgbImage> bmp(const std::string& path);

// The size refusal shared by all formats: `bytes` is what the picture needs
// in its stored sample layout. Empty when within MAX_DECODED_BYTES, else the
// error text.
std::string check_decoded_size(std::uint64_t bytes);

// The system's text for an errno value.
std::string system_error(int errnum);

// Opens `path` read-only into `fd` (closed by the caller). A directory
// counts as unreadable. Empty on success, else the system's text.
std::string open_regular(const std::string& path, int& fd);

}  // namespace vorn::ocr::decode
