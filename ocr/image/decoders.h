// Per-format decoders behind load_rgb_image (internal to the engine library).
// Each opens the file itself and returns an 8-bit RGB picture, or the
// decoder's own error text without the path. A picture of width or height 0
// may come back when the format allows one; load_rgb_image rejects it.
//
// Memory: before anything large is allocated, every decoder checks the
// picture it will produce (width x height x 3 bytes) and each other buffer
// it needs against MAX_DECODED_BYTES (check_picture_size).
// Threading: no shared state; one call per thread at a time per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/read_file.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "ocr/image/image.h"

namespace vorn::ocr::decode {

Result<RgbImage> png(const std::string& path);
Result<RgbImage> jpeg(const std::string& path);
Result<RgbImage> tiff(const std::string& path);
Result<RgbImage> bmp(const std::string& path);

// The refusal text for a buffer of `bytes`: empty when within
// MAX_DECODED_BYTES, else the error text.
std::string check_decoded_size(std::uint64_t bytes);

// The size rule of one picture: the RGB result of width x height x 3 bytes
// and `other_buffer`, the largest further buffer the decoder holds (stored
// samples, a whole-picture raster), must each fit MAX_DECODED_BYTES. Empty
// when both do, else the refusal text naming the larger. Never overflows.
std::string check_picture_size(std::uint64_t width, std::uint64_t height, std::uint64_t other_buffer = 0);

// Opens `path` with open_for_reading, so a FIFO or device cannot stall the
// request, and refuses anything but a regular file. Fails with the system's
// text or "不是普通文件".
Result<OpenFile> open_regular(const std::string& path);

// A read-only view of a whole regular file. Move-only.
class MappedFile {
 public:
  // Opens with open_regular and maps the file; fails with the system's text.
  static Result<MappedFile> open(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  int fd() const { return fd_.get(); }

 private:
  MappedFile() = default;
  UniqueFd fd_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Decodes a whole BMP file whose pixel data is RLE8 (compression 1, 8 bits
// per pixel) or RLE4 (compression 2, 4 bits per pixel), stored bottom-up.
// Pixels the stream skips (end of line, delta, early end of bitmap) take
// palette entry 0; runs past the right edge are clipped. Every read is
// bounds-checked: data that ends before the end-of-bitmap code with rows
// still missing fails as cut off.
Result<RgbImage> bmp_rle(std::span<const std::uint8_t> file);

}  // namespace vorn::ocr::decode
