// load_rgb_image: format by extension, then the PNG, JPEG and BMP decoders
// (TIFF lives in preproc_tiff.cpp).
#include "ocr/engine/preproc_decode.h"

#include <fcntl.h>
#include <png.h>
#include <stb/stb_image.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text.h"

namespace vorn::ocr {
namespace decode {

std::string check_decoded_size(std::uint64_t bytes) {
  if (bytes <= MAX_DECODED_BYTES) return {};
  return fill("解码后的像素数据需要 {} 字节，超过上限 {} 字节", bytes, MAX_DECODED_BYTES);
}

std::string system_error(int errnum) { return std::strerror(errnum); }

std::string open_regular(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  struct stat st {};
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (e != 0) {
    ::close(fd);
    fd = -1;
    return system_error(e);
  }
  return {};
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading, or the system's text (a directory included).
File open_file(const std::string& path, std::string& why) {
  int fd = -1;
  why = open_regular(path, fd);
  if (!why.empty()) return nullptr;
  File f(::fdopen(fd, "rb"));
  if (!f) {
    why = system_error(errno);
    ::close(fd);
  }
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
  std::uint32_t width = 0, height = 0;
  std::uint64_t stored_bytes = 0;
  RgbImage* out = nullptr;
  bool too_large = false;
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
  std::uint64_t channels = (color & PNG_COLOR_MASK_PALETTE) ? 3 : (color & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  if (color & PNG_COLOR_MASK_ALPHA) ++channels;
  else if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) ++channels;  // decodes with alpha
  job->width = w;
  job->height = h;
  job->stored_bytes = std::uint64_t{w} * h * channels * (depth == 16 ? 2 : 1);
  if (!check_decoded_size(job->stored_bytes).empty()) {
    job->too_large = true;
    return false;
  }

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

// ---- JPEG ----

// A read-only view of a whole file.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }

  // Empty on success, else the system's text.
  std::string open(const std::string& path) {
    int fd = -1;
    if (std::string why = open_regular(path, fd); !why.empty()) return why;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return system_error(e);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        int e = errno;
        ::close(fd);
        size_ = 0;
        return system_error(e);
      }
      data_ = p;
    }
    ::close(fd);
    return {};
  }

  const unsigned char* data() const {
    static const unsigned char empty = 0;
    return data_ != nullptr ? static_cast<const unsigned char*>(data_) : &empty;
  }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// An uncompressed BMP is only complete when the file holds every row the
// header promises; the stb reader would fill a cut-off file with black and
// walk millions of empty rows for a few bytes of header. Returns false for a
// BMP whose rows run past the end of the file; RLE pictures, which the
// decoder refuses anyway, are left to it.
bool bmp_rows_present(std::FILE* f) {
  // The stb reader takes bytes past the end of the file as zeros; so does this.
  unsigned char h[34] = {};
  struct stat st {};
  const int fd = ::fileno(f);
  if (::fstat(fd, &st) != 0 || ::pread(fd, h, sizeof h, 0) < 0) return true;
  auto u16 = [&h](int at) { return std::uint32_t(h[at]) | std::uint32_t(h[at + 1]) << 8; };
  auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
  const std::uint32_t offset = u32(10), header = u32(14);
  std::uint64_t width = 0, rows = 0, bpp = 0;
  if (header == 12) {
    width = u16(18);
    rows = u16(20);
    bpp = u16(24);
  } else {
    // stb reads every value but the two RLE codes it refuses as raw rows.
    const std::uint32_t compression = u32(30);
    if (compression == 1 || compression == 2) return true;
    width = u32(18);
    const auto height = static_cast<std::int32_t>(u32(22));
    rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    bpp = u16(28);
  }
  if (width == 0 || rows == 0 || bpp == 0) return true;
  const std::uint64_t stride = (width * bpp + 31) / 32 * 4;
  const std::uint64_t last_row = (width * bpp + 7) / 8;  // some writers drop the final padding
  return std::uint64_t(st.st_size) >= offset + stride * (rows - 1) + last_row;
}

struct TjCloser {
  void operator()(void* h) const { tjDestroy(h); }
};

}  // namespace

Result<RgbImage> png(const std::string& path) {
  std::string why;
  File f = open_file(path, why);
  if (!f) return err(why);
  RgbImage out;
  auto job = std::make_unique<PngJob>();
  job->file = f.get();
  job->out = &out;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), png_on_error, png_on_warning);
  if (job->png == nullptr) return err("libpng 初始化失败");
  job->info = png_create_info_struct(job->png);
  const bool ok = job->info != nullptr && png_run(job.get());
  png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
  if (job->too_large) return err(check_decoded_size(job->stored_bytes));
  if (!ok) return err(job->message[0] != '\0' ? job->message : "libpng 初始化失败");
  return out;
}

Result<RgbImage> jpeg(const std::string& path) {
  MappedFile file;
  if (std::string why = file.open(path); !why.empty()) return err(why);
  std::unique_ptr<void, TjCloser> tj(tjInitDecompress());
  if (!tj) return err(tjGetErrorStr2(nullptr));

  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), file.data(), file.size(), &w, &h, &subsamp, &colorspace) != 0)
    return err(tjGetErrorStr2(tj.get()));
  const std::uint64_t components = colorspace == TJCS_GRAY ? 1
                                   : (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) ? 4
                                                                                          : 3;
  if (std::string why = check_decoded_size(std::uint64_t(w) * std::uint64_t(h) * components); !why.empty())
    return err(why);

  RgbImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
  if (tjDecompress2(tj.get(), file.data(), file.size(), out.pixels.data(), w, 0, h, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    // Warnings (stray bytes, a cut-off scan filled with grey) still give a
    // usable picture, as with any libjpeg viewer; only hard errors fail.
    return err(tjGetErrorStr2(tj.get()));
  }
  return out;
}

Result<RgbImage> bmp(const std::string& path) {
  std::string why;
  File f = open_file(path, why);
  if (!f) return err(why);
  auto stb_error = [] {
    const char* reason = stbi_failure_reason();
    return err(reason != nullptr ? reason : "BMP 读取失败");
  };
  int w = 0, h = 0, comp = 0;
  if (stbi_info_from_file(f.get(), &w, &h, &comp) == 0) return stb_error();
  // stbi_info reports a top-down BMP's height as stored: negative.
  const std::uint64_t rows = h < 0 ? std::uint64_t(-std::int64_t(h)) : std::uint64_t(h);
  if (std::string too = check_decoded_size(std::uint64_t(w) * rows * std::uint64_t(comp)); !too.empty())
    return err(too);
  RgbImage out;
  if (w == 0 || rows == 0) return out;
  if (!bmp_rows_present(f.get())) return err("BMP 像素数据不完整（文件被截断）");
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(stbi_load_from_file(f.get(), &w, &h, &comp, 3),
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

// The extension after the last dot of the file name, ASCII case ignored.
Format format_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png" || ext == "apng") return Format::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return Format::Jpeg;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  if (ext == "bmp") return Format::Bmp;
  return Format::Unknown;
}

}  // namespace

Result<RgbImage> load_rgb_image(const std::string& path) {
  Result<RgbImage> decoded = err("");
  switch (format_of(path)) {
    case Format::Png: decoded = decode::png(path); break;
    case Format::Jpeg: decoded = decode::jpeg(path); break;
    case Format::Tiff: decoded = decode::tiff(path); break;
    case Format::Bmp: decoded = decode::bmp(path); break;
    case Format::Unknown: decoded = err("不支持的图片格式（按扩展名）"); break;
  }
  if (!decoded) return err(fill("读图 {} 失败：{}", path, decoded.error()));
  if (decoded->width == 0 || decoded->height == 0) return err("空图");
  return decoded;
}

}  // namespace vorn::ocr
