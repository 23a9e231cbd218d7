// libFuzzer target: arbitrary bytes saved under each decoded extension and
// handed to load_rgb_image. Any crash, leak or sanitizer report is a bug; a
// clean error text is the expected answer to garbage.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ocr/image/image.h"

namespace {

// One scratch directory per fuzzing process.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

void save(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* ext : {"png", "jpg", "tif", "bmp"}) {
    const std::string path = scratch_dir() + "/input." + ext;
    save(path, data, size);
    auto image = vorn::ocr::load_rgb_image(path);
    if (image.ok()) {
      // A decoded picture must be complete and non-empty.
      if (image->width == 0 || image->height == 0 ||
          image->pixels.size() != std::size_t{image->width} * image->height * 3)
        std::abort();
      volatile float ink = vorn::ocr::ink_ratio(*image);
      (void)ink;
    }
    std::remove(path.c_str());
  }
  return 0;
}
