// load_rgb_image: format by extension, the shared open and size rules, and
// the PNG and BMP decoders (JPEG, TIFF and RLE BMP have their own files).
#include "ocr/image/decoders.h"

#include <fcntl.h>
#include <png.h>
#include <stb/stb_image.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/errno_text.h"
#include "common/text.h"
#include "common/utf8.h"

namespace vorn::ocr {
namespace decode {

std::string check_decoded_size(std::uint64_t bytes) {
  if (bytes <= MAX_DECODED_BYTES) return {};
  return fill("解码后的像素数据需要 {} 字节，超过上限 {} 字节", bytes, MAX_DECODED_BYTES);
}

std::string check_picture_size(std::uint64_t width, std::uint64_t height, std::uint64_t other_buffer) {
  const unsigned __int128 rgb = static_cast<unsigned __int128>(width) * height * 3;
  const std::uint64_t rgb_bytes =
      rgb > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                      : static_cast<std::uint64_t>(rgb);
  return check_decoded_size(std::max(rgb_bytes, other_buffer));
}

Result<OpenFile> open_regular(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::move(file).take_error();
  if (!S_ISREG(file->status.st_mode)) return err("不是普通文件");
  return file;
}

Result<MappedFile> MappedFile::open(const std::string& path) {
  auto opened = open_regular(path);
  if (!opened) return std::move(opened).take_error();
  MappedFile file;
  file.fd_ = std::move(opened->fd);
  file.size_ = static_cast<std::size_t>(opened->status.st_size);
  if (file.size_ > 0) {
    void* p = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_.get(), 0);
    if (p == MAP_FAILED) return err(describe_errno(errno));
    file.data_ = static_cast<const std::uint8_t*>(p);
  }
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading through open_regular.
Result<File> open_file(const std::string& path) {
  auto opened = open_regular(path);
  if (!opened) return std::move(opened).take_error();
  File f(::fdopen(opened->fd.get(), "rb"));
  if (!f) return err(describe_errno(errno));
  opened->fd.release();  // the stream owns it now
  return f;
}

// ---- PNG ----

// Everything the libpng calls touch lives here, behind one pointer, so that
// nothing the error jump skips over needs its destructor or a register value.
struct PngJob {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = {};
  std::string too_large;  // the size refusal, when there is one
  RgbImage* out = nullptr;
};

void png_on_error(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}  // stderr stays quiet

// Returns false after a libpng error (message in job->message) or when the
// size check refuses the picture (job->too_large).
bool png_run(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_init_io(job->png, job->file);
  // The size rule below decides; libpng's own default caps a side at 1e6.
  png_set_user_limits(job->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(job->png, job->info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  png_get_IHDR(job->png, job->info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
  // Rows are decoded straight into the RGB picture; libpng keeps only rows.
  job->too_large = check_picture_size(w, h);
  if (!job->too_large.empty()) return false;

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

// ---- BMP ----

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 : 0;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

bool is_rle(std::span<const std::uint8_t> file) {
  const std::uint32_t header = le32(file, 14);
  const std::uint32_t compression = le32(file, 30);
  return header >= 40 && (compression == 1 || compression == 2);
}

// An uncompressed BMP is only complete when the file holds every row the
// header promises; the stb reader would fill a cut-off file with black and
// walk millions of empty rows for a few bytes of header. Returns false for a
// BMP whose rows run past the end of the file. Bytes past the end of a short
// header read as zeros, as in the stb reader.
bool bmp_rows_present(std::span<const std::uint8_t> file) {
  const std::uint32_t offset = le32(file, 10), header = le32(file, 14);
  std::uint64_t width = 0, rows = 0, bpp = 0;
  if (header == 12) {
    width = le16(file, 18);
    rows = le16(file, 20);
    bpp = le16(file, 24);
  } else {
    width = le32(file, 18);
    const auto height = static_cast<std::int32_t>(le32(file, 22));
    rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    bpp = le16(file, 28);
  }
  if (width == 0 || rows == 0 || bpp == 0) return true;
  const std::uint64_t stride = (width * bpp + 31) / 32 * 4;
  const std::uint64_t last_row = (width * bpp + 7) / 8;  // some writers drop the final padding
  return std::uint64_t(file.size()) >= offset + stride * (rows - 1) + last_row;
}

}  // namespace

Result<RgbImage> png(const std::string& path) {
  auto f = open_file(path);
  if (!f) return std::move(f).take_error();
  RgbImage out;
  auto job = std::make_unique<PngJob>();
  job->file = f->get();
  job->out = &out;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), png_on_error, png_on_warning);
  if (job->png == nullptr) return err("libpng 初始化失败");
  job->info = png_create_info_struct(job->png);
  const bool ok = job->info != nullptr && png_run(job.get());
  png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
  if (!job->too_large.empty()) return err(job->too_large);
  if (!ok) return err(job->message[0] != '\0' ? job->message : "libpng 初始化失败");
  return out;
}

Result<RgbImage> bmp(const std::string& path) {
  auto mapped = MappedFile::open(path);
  if (!mapped) return std::move(mapped).take_error();
  const std::span<const std::uint8_t> file = mapped->bytes();
  if (is_rle(file)) return bmp_rle(file);

  auto stb_error = [] {
    const char* reason = stbi_failure_reason();
    return err(reason != nullptr ? reason : "BMP 读取失败");
  };
  const int size = static_cast<int>(std::min<std::size_t>(file.size(), std::numeric_limits<int>::max()));
  int w = 0, h = 0, comp = 0;
  if (stbi_info_from_memory(file.data(), size, &w, &h, &comp) == 0) return stb_error();
  // stbi_info reports a top-down BMP's height as stored: negative. The stb
  // reader allocates only its 3-byte result, which is then copied.
  const std::uint64_t rows = h < 0 ? std::uint64_t(-std::int64_t(h)) : std::uint64_t(h);
  if (std::string too = check_picture_size(std::uint64_t(w), rows); !too.empty()) return err(too);
  RgbImage out;
  if (w == 0 || rows == 0) return out;
  if (!bmp_rows_present(file)) return err("BMP 像素数据不完整（文件被截断）");
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(stbi_load_from_memory(file.data(), size, &w, &h, &comp, 3),
                                                            &stbi_image_free);
  if (!data) return stb_error();
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.pixels.assign(data.get(), data.get() + std::size_t(w) * std::size_t(h) * 3);
  return out;
}

}  // namespace decode

namespace {

enum class Format { Png, Jpeg, Tiff, Bmp, Unknown };

// The extension after the last dot of the file name, ASCII case ignored. A
// name whose only dot is its first character (".png") has no extension.
Format format_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name) return Format::Unknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png" || ext == "apng") return Format::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return Format::Jpeg;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  if (ext == "bmp") return Format::Bmp;
  return Format::Unknown;
}

Result<RgbImage> decode_by_extension(const std::string& path) {
  // The system would open only the part before a NUL, which is not the path
  // the host asked for (nor the one it may have checked).
  if (path.find('\0') != std::string::npos) return err("路径里含有 NUL 字节");
  switch (format_of(path)) {
    case Format::Png: return decode::png(path);
    case Format::Jpeg: return decode::jpeg(path);
    case Format::Tiff: return decode::tiff(path);
    case Format::Bmp: return decode::bmp(path);
    case Format::Unknown: break;
  }
  return err("不支持的图片格式（按扩展名）");
}

}  // namespace

Result<RgbImage> load_rgb_image(const std::string& path) {
  auto decoded = decode_by_extension(path);
  // Library texts may quote file contents; the message must stay UTF-8.
  if (!decoded) return err(fill("读图 {} 失败：{}", utf8_lossy(path), utf8_lossy(decoded.error())));
  if (decoded->width == 0 || decoded->height == 0) return err("空图");
  return decoded;
}

}  // namespace vorn::ocr
