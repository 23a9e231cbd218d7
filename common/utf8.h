// UTF-8 validation and the Unicode White_Space trim of input lines.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Well-formed UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Removes White_Space characters from both ends: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000. The input must be valid UTF-8.
std::string_view trim_unicode_ws(std::string_view s);

// Decodes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vorn
