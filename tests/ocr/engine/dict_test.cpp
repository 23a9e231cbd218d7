/*
 * Tests load_dictionary, which reads a UTF-8 word list with one entry per line. It returns the
 * entries, or an error message that names the path.
 */
#include "ocr/engine/dict.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

using Entries = std::vector<std::string>;

// One input file and the entries it must yield, named for failure messages.
struct SplitCase {
  const char* name;
  std::string content;
  Entries entries;
};

TEST(LoadDictionary, SplitsLinesByTheFileRules) {
  // The cases fit one rule: split on line feeds, strip one carriage return from the end of each
  // piece, then drop the last piece if it is empty. So a, LF, CR gives a and a lone CR, which
  // turns empty and is dropped, while a, LF, LF gives a, empty, empty and keeps one empty.
  const std::vector<SplitCase> cases = {
      {"two lines", "a\nb", {"a", "b"}},
      {"final line feed ignored", "a\nb\n", {"a", "b"}},
      {"one of two trailing empties kept", "a\n\n", {"a", ""}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}},
      {"last piece loses its cr then is dropped", "a\n\r", {"a"}},
      {"lone line feed", "\n", {""}},
      {"lone crlf", "\r\n", {""}},
      {"spaces kept", " x \n", {" x "}},
      {"duplicates kept", "a\na\n", {"a", "a"}},
      {"inner cr kept", "a\rb\n", {"a\rb"}},
      {"blank middle lines are entries", "a\n\n \n\tb", {"a", "", " ", "\tb"}},
      {"bom stays in the first entry", "\xEF\xBB\xBFx\ny", {"\xEF\xBB\xBFx", "y"}},
      {"multi-character entries", "ab\n\xE4\xB8\xAD\xE6\x96\x87\n", {"ab", "\xE4\xB8\xAD\xE6\x96\x87"}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    auto got = load_dictionary(dir.write("dict.txt", c.content));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.entries) << c.name;
  }
}

TEST(LoadDictionary, NoEntryLeftIsAnError) {
  test::TempDir dir;
  // A lone CR strips to an empty last piece, which is dropped, leaving no entries, just as an
  // empty file does.
  for (const std::string content : {"", "\r"}) {
    const std::string path = dir.write("empty.txt", content);
    auto got = load_dictionary(path);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "词表 " + path + " 是空的");
  }
}

TEST(LoadDictionary, MissingFileReportsTheSystemText) {
  test::TempDir dir;
  const std::string path = dir.file("absent.txt");
  auto got = load_dictionary(path);
  ASSERT_FALSE(got.ok());
  // The text after the colon is the system's error message for the failed open.
  EXPECT_EQ(got.error(), "读词表 " + path + " 失败：No such file or directory");
}

TEST(LoadDictionary, DirectoryIsNotReadable) {
  test::TempDir dir;
  auto got = load_dictionary(dir.path().string());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "读词表 " + dir.path().string() + " 失败：Is a directory");
}

TEST(LoadDictionary, RejectsBytesThatAreNotUtf8) {
  const std::vector<std::string> bad = {
      "a\n\xFF\n",                // never valid
      "\xC0\xAF",                 // overlong slash
      "\xE0\x80\xAF",             // overlong, three bytes
      "\xED\xA0\x80",             // surrogate half
      "\xF4\x90\x80\x80",         // above U+10FFFF
      "ok\n\xE4\xB8",             // cut-off sequence at the end
      "\xE4\x41\xAD",             // continuation byte missing
  };
  test::TempDir dir;
  for (const auto& content : bad) {
    const std::string path = dir.write("bad.txt", content);
    auto got = load_dictionary(path);
    ASSERT_FALSE(got.ok()) << testing::PrintToString(content);
    // Only the prefix is pinned: rfind from position 0 tests starts-with and leaves the rest of
    // the message unchecked.
    EXPECT_EQ(got.error().rfind("读词表 " + path + " 失败：", 0), 0u) << got.error();
  }
}

TEST(LoadDictionary, AcceptsTheWholeUnicodeRange) {
  test::TempDir dir;
  // U+0080, U+07FF, U+0800, U+FFFF, U+10000, U+10FFFF.
  const std::string content = "\xC2\x80\n\xDF\xBF\n\xE0\xA0\x80\n\xEF\xBF\xBF\n\xF0\x90\x80\x80\n\xF4\x8F\xBF\xBF";
  auto got = load_dictionary(dir.write("wide.txt", content));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->size(), 6u);
}

}  // namespace
}  // namespace vorn::ocr
