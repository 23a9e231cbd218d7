#include "ocr/image/codec_policy.h"

#include <png.h>

#include <array>
#include <cstdio>  // before jpeglib.h
#include <cstring>
#include <string_view>

#include <jpeglib.h>
#include <jerror.h>

namespace vorn::ocr::decode {
namespace {

constexpr std::array kJpegDamage = {
    JWRN_JPEG_EOF,       JWRN_HIT_MARKER,      JWRN_MUST_RESYNC,       JWRN_HUFF_BAD_CODE,
    JWRN_ARITH_BAD_CODE, JWRN_EXTRANEOUS_DATA, JWRN_BOGUS_PROGRESSION, JWRN_NOT_SEQUENTIAL,
};

// libtiff's own warnings about lost data; matched as parts of the text.
constexpr std::array<std::string_view, 12> kTiffDamage = {
    "Incorrect count for",          // a table short of the picture (as a tag warning, judged by its tag)
    "missing required",             // a required field libtiff had to guess
    "Improper JPEG strip/tile size",  // a JPEG strip or tile smaller than the rows it stands for
    "not terminated with EOI",      // LZW
    "Premature EOL",                // fax codecs
    "Premature EOF",                //
    "Bad code word",                //
    "Line length mismatch",         //
    "orrupt",                       // "Corrupt ...", "... corrupted ..."
    "Not enough data",              //
    "truncated",                    //
    "Unable to auto-correct",       // JPEG subsampling guessed from damaged data
};

// Tags that only describe the picture: libtiff ignoring one changes no
// pixel. Any other tag it ignores is damage. Unknown tags get the name
// "Tag N" and are never read for pixels either.
constexpr std::array<std::string_view, 37> kDescriptiveTags = {
    "SubfileType", "OldSubfileType", "DocumentName", "ImageDescription", "Make", "Model", "Orientation",
    "MinSampleValue", "MaxSampleValue", "XResolution", "YResolution", "ResolutionUnit", "PageName",
    "XPosition", "YPosition", "FreeOffsets", "FreeByteCounts", "GrayResponseUnit", "GrayResponseCurve",
    "PageNumber", "Software", "DateTime", "Artist", "HostComputer", "HalftoneHints", "Threshholding",
    "TargetPrinter", "InkNames", "Copyright", "XMLPacket", "RichTIFFIPTC", "Photoshop", "ICC Profile",
    "EXIFIFDOffset", "GPSIFDOffset", "InteroperabilityIFDOffset", "ImageLayer",
};

// The tag of a warning of the form `... "Name"; tag ignored`, or empty.
std::string_view ignored_tag(std::string_view text) {
  if (!text.ends_with("; tag ignored")) return {};
  const auto open = text.find('"');
  const auto close = open == std::string_view::npos ? open : text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

// The text of a libjpeg message up to its first argument.
std::string_view jpeg_message_head(int code) {
  static const jpeg_error_mgr table = [] {
    jpeg_error_mgr m{};
    jpeg_std_error(&m);
    return m;
  }();
  if (code < 0 || code > table.last_jpeg_message) return {};
  std::string_view text = table.jpeg_message_table[code];
  return text.substr(0, text.find('%'));
}

}  // namespace

void apply_png_policy(png_struct_def* png, std::uint64_t chunk_limit, std::uint32_t side_limit) {
  png_set_benign_errors(png, 0);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(chunk_limit));
  png_set_user_limits(png, side_limit, side_limit);
  static constexpr png_byte kUnused[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused, static_cast<int>(sizeof kUnused / 5));
}

bool jpeg_warning_is_damage(int msg_code) {
  for (int code : kJpegDamage)
    if (code == msg_code) return true;
  return false;
}

bool tiff_warning_is_damage(const char* module, const char* text) {
  const std::string_view t = text != nullptr ? text : "";
  if (module != nullptr && std::strcmp(module, "JPEGLib") == 0) {
    for (int code : kJpegDamage)
      if (const std::string_view head = jpeg_message_head(code); !head.empty() && t.starts_with(head)) return true;
    return false;
  }
  if (const std::string_view tag = ignored_tag(t); !tag.empty()) {
    if (tag.starts_with("Tag ")) return false;
    for (std::string_view name : kDescriptiveTags)
      if (tag == name) return false;
    return true;
  }
  for (std::string_view part : kTiffDamage)
    if (t.find(part) != std::string_view::npos) return true;
  return false;
}

bool tiff_warning_rebuilds_byte_counts(const char* text) {
  const std::string_view t = text != nullptr ? text : "";
  return t.find("\"StripByteCounts\"") != std::string_view::npos &&
         t.find("calculating from imagelength") != std::string_view::npos;
}

}  // namespace vorn::ocr::decode
