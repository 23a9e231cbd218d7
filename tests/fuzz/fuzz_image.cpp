// libFuzzer target for one image decoder: arbitrary bytes saved under the
// extension VORN_FUZZ_EXTENSION names and handed to load_rgb_image. Any
// crash, leak, sanitizer report, timeout or allocation past the limits the
// runner sets is a bug; a clean error text is the expected answer to
// garbage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ocr/image/image.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = vorn::fuzz::scratch_file(VORN_FUZZ_EXTENSION);
  vorn::fuzz::save(path, data, size);
  auto image = vorn::ocr::load_rgb_image(path);
  if (image.ok()) {
    // A decoded picture is complete, non-empty and within the size rule.
    const std::size_t bytes = std::size_t{image->width} * image->height * 3;
    if (image->width == 0 || image->height == 0 || image->pixels.size() != bytes ||
        bytes > vorn::ocr::MAX_DECODED_BYTES)
      std::abort();
  } else if (image.error().empty()) {
    std::abort();
  }
  return 0;
}
