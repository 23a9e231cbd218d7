// PNG decoding with libpng, row by row straight into the RGB picture. Every
// allocation libpng makes goes through the decode's budget.
#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ocr/image/codec_policy.h"
#include "ocr/image/decoders.h"
#include "ocr/image/file_input.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

// No chunk the conversion reads (header, palette, transparency) comes near
// this; a longer one of any kind is refused before it is read.
constexpr std::uint64_t kPngChunkLimit = 16u << 20;
// A side longer than this alone makes the RGB picture pass MAX_DECODED_BYTES.
constexpr std::uint32_t kPngSideLimit = static_cast<std::uint32_t>(MAX_DECODED_BYTES / 3);

// Everything the libpng calls touch lives here, behind one pointer, so that
// nothing the error jump skips over needs its destructor or a register value.
struct PngJob {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};
  std::string too_large;  // the size refusal, when there is one
  Budget* budget = nullptr;
  RgbImage* out = nullptr;

  PngJob() = default;
  PngJob(const PngJob&) = delete;
  PngJob& operator=(const PngJob&) = delete;
  // Also when the picture's allocation throws.
  ~PngJob() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// libpng's allocations, charged to the budget; each block remembers its size.
constexpr std::size_t kHead = alignof(std::max_align_t);

png_voidp png_budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<Budget*>(png_get_mem_ptr(png));
  if (size > SIZE_MAX - kHead || !budget->charge(size + kHead)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHead));
  if (block == nullptr) {
    budget->release(size + kHead);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kHead;
}

void png_budget_free(png_structp png, png_voidp p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHead;
  png_alloc_size_t size;
  std::memcpy(&size, block, sizeof size);
  static_cast<Budget*>(png_get_mem_ptr(png))->release(size + kHead);
  std::free(block);
}

void png_on_error(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}

// Benign errors are errors (codec_policy.h): what still arrives here is
// harmless.
void png_on_warning(png_structp, png_const_charp) {}

// Bytes of one row of `width` pixels of `bits` each.
std::uint64_t row_bytes(std::uint64_t width, std::uint64_t bits) { return (product(width, bits) + 7) / 8; }

// Returns false after a libpng error (message in job->message) or when the
// size rules refuse the picture (job->too_large, or the budget's refusal).
bool png_run(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_init_io(job->png, job->file);
  apply_png_policy(job->png, kPngChunkLimit, kPngSideLimit);
  png_read_info(job->png, job->info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  png_get_IHDR(job->png, job->info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
  job->too_large = check_picture_size(w, h);
  if (!job->too_large.empty()) return false;
  // The RGB picture, and libpng's current and previous row at the stored
  // depth, alive together; libpng charges its rows itself when it makes them.
  const std::uint64_t rgb = product(w, h, 3);
  const std::uint64_t rows = 2 * (row_bytes(w, std::uint64_t(depth) * png_get_channels(job->png, job->info)) + 1);
  if (!job->budget->charge(rgb + rows)) return false;
  job->budget->release(rows);

  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
  if (depth == 16) png_set_scale_16(job->png);
  png_set_strip_alpha(job->png);
  if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(job->png);
  const int passes = png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);
  if (png_get_rowbytes(job->png, job->info) != std::size_t{w} * 3) png_error(job->png, "unexpected row layout");

  job->out->width = w;
  job->out->height = h;
  job->out->pixels.resize(std::size_t{w} * h * 3);
  // Row by row (each pass refining the same rows): no table of row pointers.
  for (int p = 0; p < passes; ++p)
    for (png_uint_32 y = 0; y < h; ++y)
      png_read_row(job->png, job->out->pixels.data() + std::size_t{y} * w * 3, nullptr);
  return true;
}

}  // namespace

Result<RgbImage> png(const std::string& path, Budget& budget) {
  auto f = open_stream(path);
  if (!f) return std::move(f).take_error();
  RgbImage out;
  auto job = std::make_unique<PngJob>();
  job->file = f->get();
  job->budget = &budget;
  job->out = &out;
  job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, job.get(), png_on_error, png_on_warning, &budget,
                                      png_budget_malloc, png_budget_free);
  if (job->png == nullptr) return err(msg::PNG_INIT_FAILED);
  job->info = png_create_info_struct(job->png);
  const bool ok = job->info != nullptr && png_run(job.get());
  if (!job->too_large.empty()) return err(job->too_large);
  if (!budget.refusal().empty()) return err(budget.refusal());
  if (!ok) return err(job->message[0] != '\0' ? job->message : msg::PNG_INIT_FAILED);
  return out;
}

}  // namespace vorn::ocr::decode
