// JPEG decoding with the libjpeg API of libjpeg-turbo: grey, YCbCr and RGB
// pictures come out as RGB from the library; CMYK and YCCK pictures come out
// as CMYK and are converted here. Any warning that means the data is cut off
// or corrupt fails the decode: the host must not trust a picture with holes.
// The work is bounded too: a progressive file can ask for hundreds of passes
// over a large picture from a few hundred kilobytes.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "common/text.h"
#include "ocr/image/codec_policy.h"
#include "ocr/image/decoders.h"
#include "ocr/image/file_input.h"
#include "ocr/image/rgb_rows.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {

std::string jpeg_scan_refusal(std::uint64_t scans, std::uint64_t pixels) {
  if (scans > MAX_JPEG_SCANS) return fill(msg::JPEG_TOO_MANY_SCANS, scans, MAX_JPEG_SCANS);
  if (product(scans, pixels) > MAX_JPEG_SCAN_PIXELS)
    return fill(msg::JPEG_SCAN_WORK_TOO_LARGE, scans, pixels, MAX_JPEG_SCAN_PIXELS);
  return {};
}

namespace {

struct JpegError {
  jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  std::string refusal;  // a limit of ours stopped the decode: the picture's size or its scans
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
  if (level == -1 && jpeg_warning_is_damage(cinfo->err->msg_code)) fail_with_message(cinfo);
}

// Called by libjpeg at every scan start and row group while it reads: the
// scan count is known as soon as a scan begins.
void on_progress(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* e = reinterpret_cast<JpegError*>(common->err);
  const std::uint64_t pixels = std::uint64_t{cinfo->image_width} * cinfo->image_height;
  e->refusal = jpeg_scan_refusal(static_cast<std::uint64_t>(std::max(cinfo->input_scan_number, 0)), pixels);
  if (!e->refusal.empty()) std::longjmp(e->jump, 1);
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
  jpeg_progress_mgr progress{};
  std::FILE* file = nullptr;
  Budget* budget = nullptr;
  std::vector<std::uint8_t> cmyk_row;
  std::optional<RgbRows> rows;  // the picture, grown as the rows come

  JpegJob() = default;
  JpegJob(const JpegJob&) = delete;
  JpegJob& operator=(const JpegJob&) = delete;
  // Also when the picture's allocation throws; safe on a struct never created.
  ~JpegJob() { jpeg_destroy_decompress(&cinfo); }
};

bool jpeg_create(JpegJob* job) {
  if (setjmp(job->error.jump)) return false;
  jpeg_create_decompress(&job->cinfo);
  return true;
}

// Returns false after a libjpeg error or damage warning (job->error.message),
// when the size rule or the scan limit refuses the picture
// (job->error.refusal), or when the budget refuses our buffers.
bool jpeg_run(JpegJob* job) {
  jpeg_decompress_struct& cinfo = job->cinfo;
  if (setjmp(job->error.jump)) return false;
  jpeg_stdio_src(&cinfo, job->file);
  jpeg_read_header(&cinfo, TRUE);

  const bool four = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = four ? JCS_CMYK : JCS_RGB;
  job->error.refusal = check_picture_size(cinfo.image_width, cinfo.image_height);
  if (!job->error.refusal.empty()) return false;
  // Our RGB picture and CMYK row first; libjpeg's own buffers (a progressive
  // picture's coefficients above all) get what the budget has left, and with
  // no backing store libjpeg fails when they would need more.
  const std::uint64_t ours = product(cinfo.image_width, cinfo.image_height, 3) + (four ? 4ull * cinfo.image_width : 0);
  if (!job->budget->charge(ours)) return false;
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(job->budget->remaining(), MAX_DECODED_BYTES));
  job->progress.progress_monitor = on_progress;
  cinfo.progress = &job->progress;

  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  job->rows.emplace(w, h);
  if (four) job->cmyk_row.resize(std::size_t{w} * 4);
  while (cinfo.output_scanline < h) {
    std::uint8_t* dst = job->rows->row(cinfo.output_scanline);
    JSAMPROW row = four ? job->cmyk_row.data() : dst;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
    if (four) cmyk_row_to_rgb(job->cmyk_row.data(), w, cinfo.saw_Adobe_marker, dst);
  }
  // The rows are complete; whatever follows the last scan is not read.
  return true;
}

}  // namespace

Result<RgbImage> jpeg(const std::string& path, Budget& budget) {
  auto file = open_stream(path);
  if (!file) return std::move(file).take_error();
  auto job = std::make_unique<JpegJob>();
  job->file = file->get();
  job->budget = &budget;
  job->cinfo.err = jpeg_std_error(&job->error.mgr);
  job->error.mgr.error_exit = on_error_exit;
  job->error.mgr.emit_message = on_message;
  // A refusal of ours never comes beside the budget's: each ends the run.
  if (!jpeg_create(job.get()) || !jpeg_run(job.get()))
    return err(codec_failure(job->error.refusal, budget, job->error.message, msg::JPEG_DECODE_FAILED));
  return std::move(*job->rows).take();
}

}  // namespace vorn::ocr::decode
