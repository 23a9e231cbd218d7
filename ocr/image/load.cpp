// load_rgb_image: the format by extension, one budget per decode, and the
// shared size rule.
#include <algorithm>
#include <limits>

#include "common/text.h"
#include "common/utf8.h"
#include "ocr/image/decoders.h"
#include "ocr/messages.h"

namespace vorn::ocr {
namespace decode {

std::uint64_t product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const unsigned __int128 ab = static_cast<unsigned __int128>(a) * b;
  if (ab > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  const unsigned __int128 abc = ab * c;
  return abc > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(abc);
}

std::string check_decoded_size(std::uint64_t bytes) {
  if (bytes <= MAX_DECODED_BYTES) return {};
  return fill(msg::DECODED_TOO_LARGE, bytes, MAX_DECODED_BYTES);
}

std::string check_picture_size(std::uint64_t width, std::uint64_t height, std::uint64_t other_buffer) {
  return check_decoded_size(std::max(product(width, height, 3), other_buffer));
}

std::string codec_failure(std::string_view refusal, const Budget& budget, std::string_view library_message,
                          std::string_view fallback) {
  if (!refusal.empty()) return std::string(refusal);
  if (!budget.refusal().empty()) return budget.refusal();
  return std::string(!library_message.empty() ? library_message : fallback);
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
  if (path.find('\0') != std::string::npos) return err(msg::PATH_WITH_NUL);
  decode::Budget budget;
  switch (format_of(path)) {
    case Format::Png: return decode::png(path, budget);
    case Format::Jpeg: return decode::jpeg(path, budget);
    case Format::Tiff: return decode::tiff(path, budget);
    case Format::Bmp: return decode::bmp(path, budget);
    case Format::Unknown: break;
  }
  return err(msg::IMAGE_FORMAT_UNSUPPORTED);
}

}  // namespace

Result<RgbImage> load_rgb_image(const std::string& path) {
  auto decoded = decode_by_extension(path);
  // Library texts may quote file contents; the message must stay UTF-8.
  if (!decoded) return err(fill(msg::IMAGE_READ_FAILED, utf8_lossy(path), utf8_lossy(decoded.error())));
  if (decoded->width == 0 || decoded->height == 0) return err(msg::IMAGE_EMPTY);
  return decoded;
}

}  // namespace vorn::ocr
