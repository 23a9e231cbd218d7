/*
 * Checks that write_line keeps each line whole when several threads write to the same FILE at
 * once. Four threads each write 200 lines to a temporary file. The test then reads the file back
 * and splits it at line feeds. Every piece must be one thread's letter repeated 5000 times
 * followed by a digit index, and all 800 lines must show up once.
 */
#include "common/line_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

// Long lines from several threads at once come out whole, one per line feed.
TEST(WriteLine, ConcurrentLinesNeverInterleave) {
  // std::tmpfile gives an unnamed file that is removed on fclose, so the test leaves nothing
  // behind.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([out, t] {
      for (int i = 0; i < kLines; ++i) {
        // 5000 bytes per line makes a torn write likely if writes are not kept together. Appending
        // the index makes every line of a thread distinct, so the set can catch losses and
        // duplicates.
        write_line(out, std::string(5000, static_cast<char>('a' + t)) + std::to_string(i));
      }
    });
  }
  for (auto& w : writers) w.join();

  // All writers have joined before the rewind, so the read sees every line.
  std::rewind(out);
  std::string all;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) all.append(buf, n);
  std::fclose(out);

  std::set<std::string> seen;
  std::size_t start = 0;
  for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = all.substr(start, nl - start);
    ASSERT_GT(line.size(), 5000u);
    const char who = line[0];
    // A mixed line would hold another thread's letter before offset 5000, where the index digits
    // must begin.
    ASSERT_EQ(line.find_first_not_of(who), 5000u) << "mixed line";
    seen.insert(line);
  }
  // A partial last line would leave `start` short of the end of the text.
  EXPECT_EQ(start, all.size()) << "text after the last line feed";
  // 4 × 200 = 800 distinct lines means none was lost, duplicated or merged.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace vorn
