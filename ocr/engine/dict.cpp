#include "ocr/engine/dict.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace vorn::ocr {
namespace {

// Reads the whole file; on failure returns false with the system's text.
bool read_file(const std::string& path, std::string& out, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included), or npos when the text is valid.
std::size_t invalid_utf8_at(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (s.size() - i < len) return i;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      auto bk = static_cast<unsigned char>(s[i + k]);
      if (bk < 0x80 || bk > 0xBF) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace

Vocab make_vocab(std::vector<std::string> dictionary, bool has_space) {
  Vocab v;
  v.base_len = dictionary.size();
  v.has_space = has_space;
  v.entries = std::move(dictionary);
  if (has_space) v.entries.emplace_back(" ");
  return v;
}

Result<std::vector<std::string>> load_dictionary(const std::string& path) {
  std::string text;
  std::string why;
  if (!read_file(path, text, why)) return err(fill("读词表 {} 失败：{}", path, why));
  if (auto at = invalid_utf8_at(text); at != std::string_view::npos) {
    return err(fill("读词表 {} 失败：{}", path, fill("第 {} 字节起不是有效的 UTF-8", at)));
  }

  std::vector<std::string> entries;
  std::string_view rest = text;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    entries.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // A file ending in a line feed has one empty last piece; only that one goes.
  if (entries.back().empty()) entries.pop_back();
  if (entries.empty()) return err(fill("词表 {} 是空的", path));
  return entries;
}

}  // namespace vorn::ocr
