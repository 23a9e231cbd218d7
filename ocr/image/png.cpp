// PNG decoding. libpng reads and checks everything up to the first IDAT
// chunk (signature, header, palette, the ancillary chunks it skips, every
// chunk's CRC and length) through our own reads of the file, with every
// allocation it makes charged to the decode's budget; the image data that
// follows is decoded by png_pixels.cpp.
#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ocr/image/codec_policy.h"
#include "ocr/image/decoders.h"
#include "ocr/image/file_input.h"
#include "ocr/image/png_pixels.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {
namespace {

// No chunk the conversion reads (header, palette, transparency) comes near
// this; a longer one of any kind before the image data is refused before it
// is read. The image data itself is streamed, never held whole.
constexpr std::uint64_t kPngChunkLimit = 16u << 20;
// A side longer than this alone makes the RGB picture pass MAX_DECODED_BYTES.
constexpr std::uint32_t kPngSideLimit = static_cast<std::uint32_t>(MAX_DECODED_BYTES / 3);

// Everything the libpng calls touch lives here, behind one pointer, so that
// nothing the error jump skips over needs its destructor or a register value.
struct PngJob {
  FileReader* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};
  std::uint8_t last_read[8] = {};  // the last 8-byte read: a chunk's length and type
  std::size_t last_size = 0;
  PngHeader header;
  std::uint32_t first_idat = 0;  // length of the first IDAT chunk

  PngJob() = default;
  PngJob(const PngJob&) = delete;
  PngJob& operator=(const PngJob&) = delete;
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

void png_on_read(png_structp png, png_bytep data, std::size_t size) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (!job->file->read(data, size)) png_error(png, msg::PNG_READ_ERROR);
  job->last_size = size;
  if (size == sizeof job->last_read) std::memcpy(job->last_read, data, size);
}

// Reads the chunks up to the first IDAT chunk's header into job->header.
// Returns false after a libpng error (message in job->message).
bool png_read_header(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, job, png_on_read);
  apply_png_policy(job->png, kPngChunkLimit, kPngSideLimit);
  png_read_info(job->png, job->info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(job->png, job->info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  PngHeader& out = job->header;
  out.width = w;
  out.height = h;
  out.depth = depth;
  out.colour = colour;
  out.interlaced = interlace != PNG_INTERLACE_NONE;
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(job->png, job->info, &palette, &entries) != 0)
      for (int i = 0; i < entries; ++i) out.palette.insert(out.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
  }
  // libpng stops having read the first IDAT chunk's length and type.
  const std::uint8_t* last = job->last_read;
  if (job->last_size != 8 || std::memcmp(last + 4, "IDAT", 4) != 0) png_error(job->png, msg::PNG_CHUNK_LAYOUT);
  job->first_idat = be32(last);
  return true;
}

}  // namespace

Result<RgbImage> png(const std::string& path, Budget& budget) {
  auto file = open_input(path);
  if (!file) return std::move(file).take_error();
  FileReader reader(file->fd.get(), 0);
  auto job = std::make_unique<PngJob>();
  job->file = &reader;
  job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, job.get(), png_on_error, png_on_warning, &budget,
                                      png_budget_malloc, png_budget_free);
  if (job->png == nullptr) return err(msg::PNG_INIT_FAILED);
  job->info = png_create_info_struct(job->png);
  const bool ok = job->info != nullptr && png_read_header(job.get());
  if (!ok) return err(codec_failure({}, budget, job->message, msg::PNG_INIT_FAILED));
  const PngHeader header = std::move(job->header);
  const std::uint32_t first_idat = job->first_idat;
  job.reset();  // libpng's memory goes back before the picture is made
  if (std::string too_large = check_picture_size(header.width, header.height); !too_large.empty())
    return err(too_large);
  return png_pixels(header, reader, first_idat, budget);
}

}  // namespace vorn::ocr::decode
