// The codec libraries' error and warning policy, in one place. A warning
// that means the data is cut off, damaged or missing fails the decode: the
// host must not trust text read from filler. Harmless warnings (an unknown
// tag, an odd version number) are dropped. Nothing reaches standard error.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

struct png_struct_def;

namespace vorn::ocr::decode {

// libpng: benign errors are errors; no chunk may need more than
// `chunk_limit` bytes; a side longer than `side_limit` pixels is refused;
// the ancillary chunks the RGB conversion never uses (text, colour
// management, time, physical size ...) are skipped unread.
void apply_png_policy(png_struct_def* png, std::uint64_t chunk_limit, std::uint32_t side_limit);

// libjpeg: true for the warning codes (JWRN_*) that mean cut-off or corrupt
// data.
bool jpeg_warning_is_damage(int msg_code);

// libtiff: true for a warning (its module and formatted text) that means
// damaged or missing data, including the libjpeg damage warnings of a
// JPEG-compressed TIFF (module "JPEGLib"). A tag libtiff ignores (a count,
// type or value it cannot use, or data it cannot read) is damage unless the
// tag only describes the picture (its name, resolution, software, ...): a
// lost colour map, predictor, sample layout or compression changes pixels.
bool tiff_warning_is_damage(const char* module, const char* text);

// libtiff: true for its warning that it threw the strip byte counts away
// and calculated them from the picture's size. For uncompressed strips that
// rebuilds exactly what the file holds (the rows must still lie inside the
// file); for compressed ones it is a guess.
bool tiff_warning_rebuilds_byte_counts(const char* text);

}  // namespace vorn::ocr::decode
