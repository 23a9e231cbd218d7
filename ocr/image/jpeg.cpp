// JPEG decoding with the libjpeg API of libjpeg-turbo: grey, YCbCr and RGB
// pictures come out as RGB from the library; CMYK and YCCK pictures come out
// as CMYK and are converted here. Any warning that means the data is cut off
// or corrupt fails the decode: the host must not trust a picture with holes.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "ocr/image/decoders.h"

namespace vorn::ocr::decode {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void fail_with_message(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void on_error_exit(j_common_ptr cinfo) { fail_with_message(cinfo); }

// Warnings (level -1) about lost or damaged data end the decode; the others
// (an unknown JFIF revision, a bad ICC marker, ...) and all trace messages
// are dropped, so nothing reaches standard error.
void on_message(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      fail_with_message(cinfo);
    default:
      return;
  }
}

std::uint8_t mul255(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// One row of CMYK samples to RGB. Adobe's writers (marked by their APP14
// segment) store the inks inverted, 255 meaning no ink.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint32_t width, bool inverted, std::uint8_t* rgb) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    std::uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[0] = mul255(c, k);
    rgb[1] = mul255(m, k);
    rgb[2] = mul255(y, k);
  }
}

// Everything the decode touches lives here, so that nothing the error jump
// skips over needs its destructor.
struct JpegJob {
  jpeg_decompress_struct cinfo{};
  JpegError error;
  std::span<const std::uint8_t> file;
  std::string too_large;
  std::vector<std::uint8_t> cmyk_row;
  RgbImage* out = nullptr;
};

bool jpeg_create(JpegJob* job) {
  if (setjmp(job->error.jump)) return false;
  jpeg_create_decompress(&job->cinfo);
  return true;
}

// Returns false after a libjpeg error or damage warning (job->error.message)
// or when the size rule refuses the picture (job->too_large).
bool jpeg_run(JpegJob* job) {
  jpeg_decompress_struct& cinfo = job->cinfo;
  if (setjmp(job->error.jump)) return false;
  jpeg_mem_src(&cinfo, job->file.data(), static_cast<unsigned long>(job->file.size()));
  jpeg_read_header(&cinfo, TRUE);

  const bool four = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = four ? JCS_CMYK : JCS_RGB;
  // libjpeg's own whole-picture buffers (progressive coefficients) must stay
  // under the limit as well; with no backing store it fails instead.
  cinfo.mem->max_memory_to_use = static_cast<long>(MAX_DECODED_BYTES);
  job->too_large = check_picture_size(cinfo.image_width, cinfo.image_height);
  if (!job->too_large.empty()) return false;

  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  RgbImage& out = *job->out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t{w} * h * 3);
  if (four) job->cmyk_row.resize(std::size_t{w} * 4);
  while (cinfo.output_scanline < h) {
    std::uint8_t* dst = out.pixels.data() + std::size_t{cinfo.output_scanline} * w * 3;
    JSAMPROW row = four ? job->cmyk_row.data() : dst;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
    if (four) cmyk_row_to_rgb(job->cmyk_row.data(), w, cinfo.saw_Adobe_marker, dst);
  }
  // The rows are complete; whatever follows the last scan is not read.
  return true;
}

}  // namespace

Result<RgbImage> jpeg(const std::string& path) {
  auto mapped = MappedFile::open(path);
  if (!mapped) return std::move(mapped).take_error();
  RgbImage out;
  auto job = std::make_unique<JpegJob>();
  job->file = mapped->bytes();
  job->out = &out;
  job->cinfo.err = jpeg_std_error(&job->error.mgr);
  job->error.mgr.error_exit = on_error_exit;
  job->error.mgr.emit_message = on_message;
  const bool ok = jpeg_create(job.get()) && jpeg_run(job.get());
  jpeg_destroy_decompress(&job->cinfo);  // safe on a struct never created
  if (!job->too_large.empty()) return err(job->too_large);
  if (!ok) return err(job->error.message[0] != '\0' ? job->error.message : "JPEG 解码失败");
  return out;
}

}  // namespace vorn::ocr::decode
