#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/line_loop.h"

namespace vorn {
namespace {

struct Outcome {
  std::vector<std::string> calls;  // "line:TEXT" or "too long:MESSAGE", in order
  LoopEnd end;
};

// Runs the loop over a pipe holding `input` (small enough for the pipe),
// closed behind it; `on_line` stops at a line reading "stop".
Outcome run(const std::string& input, std::size_t max_line = MAX_LINE_BYTES) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  LineReader reader(fds[0], max_line);
  Outcome out;
  out.end = run_line_loop(reader, {.on_line =
                                       [&](std::string_view line) {
                                         out.calls.push_back("line:" + std::string(line));
                                         return line == "stop" ? LineAction::Stop : LineAction::Continue;
                                       },
                                   .on_too_long =
                                       [&](const std::string& message) {
                                         out.calls.push_back("too long:" + message);
                                       }});
  close(fds[0]);
  return out;
}

const std::string TOO_LONG_8 = "too long:输入行太长：超过上限 8 字节，已跳过";

TEST(LineLoop, HandsOverEachLineTrimmedAndSkipsBlankOnes) {
  struct Case {
    std::string input;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a\nb\n", {"line:a", "line:b"}},
      {"a\r\n", {"line:a"}},                                  // the carriage return before LF goes
      {" \t{\"op\":\"ping\"}\u3000\n", {"line:{\"op\":\"ping\"}"}},  // Unicode white space trimmed
      {"\n \t\r\n\u00a0\u2028\nx\n", {"line:x"}},            // blank after trimming: no call
      {"first\nlast", {"line:first", "line:last"}},          // a last line without a line feed
      {"last\r", {"line:last"}},                             // ... whose carriage return is trimmed
      {"", {}},
  };
  for (const Case& c : cases) {
    const Outcome out = run(c.input);
    EXPECT_EQ(out.calls, c.calls) << c.input;
    EXPECT_EQ(out.end, LoopEnd::InputEnded) << c.input;
  }
}

TEST(LineLoop, ReportsEachLineOverTheLimitOnceAndReadsOn) {
  struct Case {
    std::string input;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"12345678\nnext\n", {"line:12345678", "line:next"}},  // exactly the limit
      {"123456789\nnext\n", {TOO_LONG_8, "line:next"}},      // one byte over
      {"1234567\r\n12345678\r\n", {"line:1234567", TOO_LONG_8}},  // a carriage return counts
      {"      ab\n       ab\n", {"line:ab", TOO_LONG_8}},     // so does white space trimmed later
      {"123456789", {TOO_LONG_8}},                            // a last line without a line feed
      {"123456789\n123456789\nok", {TOO_LONG_8, TOO_LONG_8, "line:ok"}},
  };
  for (const Case& c : cases) {
    const Outcome out = run(c.input, 8);
    EXPECT_EQ(out.calls, c.calls) << c.input;
    EXPECT_EQ(out.end, LoopEnd::InputEnded) << c.input;
  }
}

TEST(LineLoop, InvalidUtf8EndsTheLoopSilently) {
  const Outcome out = run("ok\nbad\xff\nnever\n");
  EXPECT_EQ(out.calls, std::vector<std::string>{"line:ok"});
  EXPECT_EQ(out.end, LoopEnd::InvalidUtf8);
}

TEST(LineLoop, StopFromTheHandlerEndsTheLoop) {
  const Outcome out = run("a\nstop\nnever\n");
  EXPECT_EQ(out.calls, (std::vector<std::string>{"line:a", "line:stop"}));
  EXPECT_EQ(out.end, LoopEnd::Stopped);
}

// A failed read ends the loop without a word; a closed descriptor counts as
// the end of input.
TEST(LineLoop, DescriptorsThatCannotBeReadEndTheLoopSilently) {
  // Reading a directory fails (EISDIR); -1 fails with EBADF, as a closed
  // standard input does.
  const int dir = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const struct {
    int fd;
    LoopEnd end;
  } cases[] = {{dir, LoopEnd::ReadError}, {-1, LoopEnd::InputEnded}};
  for (const auto& c : cases) {
    LineReader reader(c.fd);
    int calls = 0;
    const LoopEnd end = run_line_loop(reader, {.on_line =
                                                   [&](std::string_view) {
                                                     ++calls;
                                                     return LineAction::Continue;
                                                   },
                                               .on_too_long = [&](const std::string&) { ++calls; }});
    EXPECT_EQ(end, c.end) << c.fd;
    EXPECT_EQ(calls, 0) << c.fd;
  }
  close(dir);
}

// The audio service's signal thread wakes the reader: the loop ends as at
// the end of input although the host keeps the input open, and a partial
// line is dropped.
TEST(LineLoop, WakeEndsTheLoopWhileTheInputStaysOpen) {
  int input[2], wake[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(wake), 0);
  const std::string text = "one\npart";
  ASSERT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  LineReader reader(input[0]);
  reader.set_wake_fd(wake[0]);
  std::vector<std::string> lines;
  const LoopEnd end = run_line_loop(reader, {.on_line =
                                                 [&](std::string_view line) {
                                                   lines.emplace_back(line);
                                                   EXPECT_EQ(write(wake[1], "x", 1), 1);
                                                   return LineAction::Continue;
                                                 },
                                             .on_too_long = [](const std::string&) {}});
  EXPECT_EQ(end, LoopEnd::InputEnded);
  EXPECT_EQ(lines, std::vector<std::string>{"one"});
  for (int fd : {input[0], input[1], wake[0], wake[1]}) close(fd);
}

TEST(LineLoop, ExceptionFromAHandlerPassesThrough) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a\n", 2), 2);
  close(fds[1]);
  LineReader reader(fds[0]);
  EXPECT_THROW(run_line_loop(reader, {.on_line = [](std::string_view) -> LineAction {
                                        throw std::runtime_error("handler");
                                      },
                                      .on_too_long = [](const std::string&) {}}),
               std::runtime_error);
  close(fds[0]);
}

}  // namespace
}  // namespace vorn
