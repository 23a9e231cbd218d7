/*
 * Checks how LineReader frames bytes from a file descriptor into lines. A line feed ends a line,
 * and one carriage return before it is dropped. The first invalid UTF-8 line ends the input, and a
 * line over the limit is reported once as TooLong and skipped. A non-blocking descriptor waits for
 * data, and a write to the wake descriptor ends the input while the writer stays open. The same
 * file also checks trim_unicode_ws and is_valid_utf8.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/line_reader.h"
#include "common/utf8.h"

namespace vorn {
namespace {

// Feeds `input` through a pipe and collects what the reader makes of it; a
// too-long line shows as "<too long>".
std::vector<std::string> frame(const std::string& input, LineStatus* last = nullptr,
                               std::size_t max_line = MAX_LINE_BYTES) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Inputs of 300000 bytes exceed what a pipe holds, so a separate thread writes in 7000-byte
  // pieces while the reader drains them. Writing from this thread would block forever.
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fds[1], input.data() + off, std::min<std::size_t>(input.size() - off, 7000));
      // A failed write stops the writer, so the reader sees a short input rather than hanging.
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Closing the write end is what lets the reader report End.
    close(fds[1]);
  });
  LineReader reader(fds[0], max_line);
  std::vector<std::string> lines;
  std::string line;
  LineStatus st;
  // Both Line and TooLong keep the loop going, so it stops at the first End, InvalidUtf8 or other
  // status, which is kept in `last`.
  while ((st = reader.next(line)) == LineStatus::Line || st == LineStatus::TooLong)
    lines.push_back(st == LineStatus::Line ? line : "<too long>");
  if (last) *last = st;
  // Once the input has ended or been cut off, a further call must still answer End and not read
  // again.
  EXPECT_EQ(reader.next(line), LineStatus::End);
  writer.join();
  close(fds[0]);
  return lines;
}

TEST(LineReader, LineFeedAndOneCarriageReturnEndALine) {
  LineStatus st;
  // Only one carriage return before the line feed is dropped. "\r\r\n" therefore yields the line
  // "\r", a bare "\n" yields an empty line, and "last" arrives without a line feed.
  auto lines = frame("a\r\nb\n\n\r\r\nlast", &st);
  EXPECT_EQ(st, LineStatus::End);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "\r", "last"}));
}

TEST(LineReader, InvalidUtf8EndsTheInputEvenWhenValidLinesFollow) {
  LineStatus st;
  auto lines = frame("ok\nbad\xff\nnever\n", &st);
  EXPECT_EQ(st, LineStatus::InvalidUtf8);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
}

TEST(LineReader, LinesLongerThanTheBufferArriveWhole) {
  // Each line is far larger than any single read, so it must be put together across many reads.
  std::string big(300000, 'x');
  auto lines = frame(big + "\n" + big);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], big);
}

TEST(LineReader, LineOverTheLimitIsReportedOnceAndSkipped) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string big(300000, 'x');
  // The limit is 8 bytes, counted before the carriage return is dropped. "1234567\r\r" is 9 bytes,
  // so that line is too long even though only 8 bytes would remain.
  const Case cases[] = {
      {"12345678\nnext\n", {"12345678", "next"}},                        // exactly the limit
      {"123456789\nnext\n", {"<too long>", "next"}},                     // one byte over
      {"1234567\r\n1234567\r\r\n", {"1234567", "<too long>"}},          // a carriage return counts
      {big + "\nafter\n" + big + "\n", {"<too long>", "after", "<too long>"}},  // across many reads
      {"a\n" + big, {"a", "<too long>"}},                                 // at the end, no line feed
      {big + "\n\xff\n", {"<too long>"}},                                 // reading goes on after it
  };
  for (const auto& c : cases) {
    LineStatus st;
    EXPECT_EQ(frame(c.input, &st, 8), c.lines) << c.input.substr(0, 20);
  }
}

TEST(LineReader, TooLongMessageNamesTheLimit) {
  // The message carries the limit in bytes, so the default MAX_LINE_BYTES is 67108864, which is 64
  // MiB.
  EXPECT_EQ(line_too_long_message(MAX_LINE_BYTES), "输入行太长：超过上限 67108864 字节，已跳过");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The instance's message uses its own limit of 8, not the default.
  LineReader reader(fds[0], 8);
  EXPECT_EQ(reader.too_long_message(), "输入行太长：超过上限 8 字节，已跳过");
  close(fds[0]);
  close(fds[1]);
}

// Some hosts hand over a non-blocking pipe: a read that finds nothing yet
// means wait, not a read error.
TEST(LineReader, NonBlockingInputWaitsForLines) {
  // This runs once with a wake descriptor and once without, because the wait for data must work in
  // both setups.
  for (bool with_wake : {false, true}) {
    int input[2], wake[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(wake), 0);
    // O_NONBLOCK makes a read on the empty pipe fail at once instead of blocking, which is the
    // case the reader must treat as "wait".
    ASSERT_EQ(fcntl(input[0], F_SETFL, fcntl(input[0], F_GETFL) | O_NONBLOCK), 0);
    std::thread writer([&] {
      for (const char* part : {"first\n", "sec", "ond\n"}) {
        // The 30 ms sleep before each piece makes the reader find the pipe empty first. Splitting
        // "sec" and "ond" forces a line to be joined across two waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(write(input[1], part, std::strlen(part)), static_cast<ssize_t>(std::strlen(part)));
      }
      close(input[1]);
    });
    LineReader reader(input[0]);
    if (with_wake) reader.set_wake_fd(wake[0]);
    std::string line;
    ASSERT_EQ(reader.next(line), LineStatus::Line) << with_wake;
    EXPECT_EQ(line, "first");
    ASSERT_EQ(reader.next(line), LineStatus::Line) << with_wake;
    EXPECT_EQ(line, "second");
    EXPECT_EQ(reader.next(line), LineStatus::End) << with_wake;
    writer.join();
    // input[1] is closed by the writer thread, so it is not closed here.
    for (int fd : {input[0], wake[0], wake[1]}) close(fd);
  }
}

TEST(LineReader, EmptyInputIsTheEnd) {
  LineStatus st;
  EXPECT_TRUE(frame("", &st).empty());
  EXPECT_EQ(st, LineStatus::End);
}

TEST(Trim, RemovesExactlyTheWhiteSpaceCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The cases show that zero width space and the byte order mark are not white space, that inner
  // white space stays, and that a string of only white space becomes empty.
  const Case cases[] = {
      {" \t{}\t ", "{}"},
      {"\x0b\x0c\r{}\n", "{}"},
      {"\u3000\u00a0\u0085\u1680{}\u2000\u200a\u2028\u2029\u202f\u205f", "{}"},
      {"\u200b{}\u200b", "\u200b{}\u200b"},  // zero width space is not white space
      {"\ufeff{}", "\ufeff{}"},
      {" \t ", ""},
      {"a b", "a b"},
      {"\u3000中\u3000", "中"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_ws(c.in), c.out);
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8("中文 ok \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));          // cut short
}

// A wake-up ends a reader that waits for more input; lines that were
// complete before it are still delivered, the partial one is dropped.
TEST(LineReader, WakeDescriptorEndsTheInputWhileTheWriterStaysOpen) {
  int input[2], wake[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(wake), 0);
  const std::string text = "one\ntwo\npart";
  ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  LineReader reader(input[0]);
  reader.set_wake_fd(wake[0]);
  std::string line;
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  EXPECT_EQ(line, "one");
  ASSERT_EQ(reader.next(line), LineStatus::Line);
  EXPECT_EQ(line, "two");
  std::thread waker([&] {
    // The 50 ms delay makes the third next() block on the partial "part" before the wake arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(wake[1], "x", 1), 1);
  });
  EXPECT_EQ(reader.next(line), LineStatus::End);
  // The wake is remembered, so a later call still ends without reading on.
  EXPECT_EQ(reader.next(line), LineStatus::End);
  waker.join();
  for (int fd : {input[0], input[1], wake[0], wake[1]}) close(fd);
}

}  // namespace
}  // namespace vorn
