// The RGB picture a decoder fills as its rows arrive (internal to the image
// room). The whole picture is reserved up front, which costs address space
// only; a row's memory is touched when the decoder asks for it. A file that
// holds a few bytes of a huge picture therefore fails having touched only
// what it held, not the picture its header claims.
//
// Threading: one object per decode, used by that decode's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocr/image/image.h"

namespace vorn::ocr::decode {

class RgbRows {
 public:
  // Reserves width x height x 3 bytes; throws std::bad_alloc when the
  // address space is not there. The caller has checked the size rule.
  RgbRows(std::uint32_t width, std::uint32_t height);
  RgbRows(const RgbRows&) = delete;
  RgbRows& operator=(const RgbRows&) = delete;

  // Row y (3 x width bytes), with every row above it in existence. Rows
  // come into being zeroed, a little ahead of the one asked for when rows
  // are short, so that a picture of millions of tiny rows is not grown one
  // row at a time. Precondition: y < height.
  std::uint8_t* row(std::uint32_t y) {
    const std::size_t end = (std::size_t{y} + 1) * stride_;
    if (end > image_.pixels.size()) grow_to(end);
    return image_.pixels.data() + std::size_t{y} * stride_;
  }
  // The picture's first byte, with rows 0 .. y in existence: for writing a
  // run of rows at once. Precondition: y < height.
  std::uint8_t* through(std::uint32_t y) { return row(y) - std::size_t{y} * stride_; }
  // Every row, zeroed where not yet written.
  std::uint8_t* all();
  // Bytes from one row to the next.
  std::size_t stride() const { return stride_; }

  std::uint32_t width() const { return image_.width; }
  std::uint32_t height() const { return image_.height; }

  // The picture. Precondition: every row was written.
  RgbImage take() &&;

 private:
  void grow_to(std::size_t bytes);

  RgbImage image_;
  std::size_t stride_;
  std::size_t total_;
};

}  // namespace vorn::ocr::decode
