#include "ocr/engine/dict.h"

#include <string_view>

#include "common/read_file.h"
#include "common/text.h"
#include "common/utf8.h"
#include "ocr/messages.h"

namespace vorn::ocr {

Result<std::vector<std::string>> load_dictionary(const std::string& path) {
  // The path may hold any bytes; messages must stay UTF-8.
  const std::string shown = utf8_lossy(path);
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return err(fill(msg::DICT_READ_FAILED, shown, bytes.error()));
  const std::string& text = *bytes;
  if (!is_valid_utf8(text)) return err(fill(msg::DICT_READ_FAILED, shown, msg::DICT_NOT_UTF8));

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
  if (entries.empty()) return err(fill(msg::DICT_EMPTY, shown));
  return entries;
}

}  // namespace vorn::ocr
