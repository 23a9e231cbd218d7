#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

TEST(Utf8Lossy, ValidTextIsUnchanged) {
  for (std::string_view s : {"", "seg-00000000.pcm", "会议/录音", "\xF0\x9F\x8E\xA4 mic",
                             "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_EQ(utf8_lossy(s), s);
  }
}

// One U+FFFD per maximal invalid subpart.
TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xFF" "b", "a" + R + "b"},
      {"\x80\x80", R + R},                  // stray continuation bytes
      {"\xC0\xAF", R + R},                  // overlong lead
      {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE4\xBC", R},                      // truncated at the end
      {"\xE4\xBCx", R + "x"},               // truncated before ASCII
      {"\xF0\x9F\x8E", R},
      {"\xF5", R},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want);
}

}  // namespace
}  // namespace vorn
