/*
 * Validates, trims and repairs UTF-8 text on top of sequence_length, which decodes one character
 * and rejects overlong forms, surrogates and code points above 0x10FFFF. is_valid_utf8 walks whole
 * sequences to the end. trim_unicode_ws steps inward from both ends over White_Space characters.
 * utf8_lossy copies valid sequences and replaces each invalid stretch with U+FFFD.
 */
#include "common/utf8.h"

#include <cstdint>

namespace vorn {

namespace {

// Length of the well-formed sequence at s[i], or 0 when it is not one.
std::size_t sequence_length(std::string_view s, std::size_t i, std::uint32_t* cp_out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    if (cp_out) *cp_out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Example: C0 80 decodes to 0, which is below min 0x80, so the overlong form gives 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp_out) *cp_out = cp;
  return n;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_length(s, i, nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_ws(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t cp = 0;
    std::size_t n = sequence_length(s, begin, &cp);
    // An invalid byte stops trimming and stays in the result.
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp = 0;
    std::size_t n = sequence_length(s, start, &cp);
    // start + n != end catches a valid character followed by stray continuation bytes, which must
    // not be trimmed away.
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = sequence_length(bytes, i, nullptr);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    // Skip the maximal prefix of a valid sequence as one replacement.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // A byte that cannot begin a sequence consumes only itself.
    std::size_t want = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    std::size_t k = 1;
    while (k < want && i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80) {
      // Stop where the prefix can no longer become a valid sequence.
      unsigned char c1 = static_cast<unsigned char>(bytes[i + 1]);
      // Example: for E0 80 80, E0 needs A0..BF next, so 80 breaks at k == 1. E0 alone becomes one
      // U+FFFD, and each 80 then gets its own.
      if (k == 1 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
                     (c == 0xF4 && c1 > 0x8F) || c == 0xC0 || c == 0xC1 || c > 0xF4)) {
        break;
      }
      ++k;
    }
    i += k;
  }
  return out;
}

}  // namespace vorn
