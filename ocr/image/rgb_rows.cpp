#include "ocr/image/rgb_rows.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vorn::ocr::decode {
namespace {

// Rows are made at least this many bytes at a time.
constexpr std::size_t kGrowStep = 256 * 1024;

}  // namespace

RgbRows::RgbRows(std::uint32_t width, std::uint32_t height)
    : stride_(std::size_t{width} * 3), total_(std::size_t{width} * height * 3) {
  image_.width = width;
  image_.height = height;
  image_.pixels.reserve(total_);
}

void RgbRows::grow_to(std::size_t bytes) {
  if (bytes <= image_.pixels.size()) return;
  // Within the reserved capacity: no reallocation, only the new bytes zeroed.
  image_.pixels.resize(std::min(total_, std::max(bytes, image_.pixels.size() + kGrowStep)));
}

std::uint8_t* RgbRows::row(std::uint32_t y) {
  assert(y < image_.height);
  grow_to((std::size_t{y} + 1) * stride_);
  return image_.pixels.data() + std::size_t{y} * stride_;
}

std::uint8_t* RgbRows::all() {
  grow_to(total_);
  return image_.pixels.data();
}

RgbImage RgbRows::take() && {
  assert(image_.pixels.size() == total_);
  return std::move(image_);
}

}  // namespace vorn::ocr::decode
