// libFuzzer target: any bytes through the tagged command reader and the value
// reader must give a value or a fault, never a crash or a runaway.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/tagged.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static constexpr std::array<std::string_view, 4> kOps = {"recognize", "unload", "ping", "shutdown"};
  vorn::json::TaggedFormat format{"op", "internally tagged enum Request", kOps, vorn::json::NullName::Null};
  auto tagged = vorn::json::read_tagged(text, format);
  if (tagged.ok()) {
    static constexpr std::array<vorn::json::StringField, 2> fields = {vorn::json::StringField{"id"},
                                                                     vorn::json::StringField{"path", true}};
    (void)vorn::json::read_string_fields(tagged->members, fields, vorn::json::NullName::Null);
  } else if (tagged.error().empty()) {
    __builtin_trap();
  }
  vorn::json::Reader r(text);
  vorn::json::Value v;
  if (!r.read_value(v)) (void)r.end_of_text();
  (void)vorn::trim_unicode_ws(vorn::is_valid_utf8(text) ? text : std::string_view());
  (void)vorn::utf8_lossy(text);
  return 0;
}
