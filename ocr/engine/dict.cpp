#include "ocr/engine/dict.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "common/utf8.h"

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
  if (!is_valid_utf8(text)) return err(fill("读词表 {} 失败：{}", path, "内容不是有效的 UTF-8"));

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
