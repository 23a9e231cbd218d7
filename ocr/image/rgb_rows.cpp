#include "ocr/image/rgb_rows.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>

namespace vorn::ocr::decode {
namespace {

// Rows are made at least this many bytes at a time.
constexpr std::size_t kGrowStep = 256 * 1024;

// Page faults, not the writing, are most of the cost of filling a picture
// of hundreds of megabytes: with 2 MiB pages there are 512 times fewer. Only
// whole huge pages inside the buffer are advised; the kernel may decline.
void advise_huge_pages(void* start, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (bytes < 16 * kHuge) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

RgbRows::RgbRows(std::uint32_t width, std::uint32_t height)
    : stride_(std::size_t{width} * 3), total_(std::size_t{width} * height * 3) {
  image_.width = width;
  image_.height = height;
  image_.pixels.reserve(total_);
  advise_huge_pages(image_.pixels.data(), total_);
}

void RgbRows::grow_to(std::size_t bytes) {
  assert(bytes <= total_);
  if (bytes <= image_.pixels.size()) return;
  // Within the reserved capacity: no reallocation, only the new bytes zeroed.
  image_.pixels.resize(std::min(total_, std::max(bytes, image_.pixels.size() + kGrowStep)));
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
