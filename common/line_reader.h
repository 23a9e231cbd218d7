// Line framing of both programs' standard input.
//
// A line ends at a line feed, which is removed together with one carriage
// return right before it; the input may end without a final line feed.
// Reads are retried on EINTR; on a non-blocking descriptor the reader waits
// for input (poll) instead of taking EAGAIN for an error. A line that is not valid UTF-8 ends the input
// loop, so it is a distinct outcome. A line longer than the reader's limit
// (64 MiB unless given) is not kept: it is reported once, the rest of it is
// skipped up to its line feed, and reading goes on, so memory stays bounded
// whatever the input. One reader per descriptor and thread.
// A reader given a wake descriptor also ends (End) as soon as that one
// becomes readable while it waits for input; a partial line is dropped.
// Input bytes are zeroed in the buffer once handed out or dropped (lines may
// carry secrets), and storage given back is zeroed first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorn {

// The longest line kept, in bytes before its line feed (a carriage return
// counts).
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024 * 1024;

// The message both programs answer a too-long line with.
std::string line_too_long_message(std::size_t limit);

enum class LineStatus {
  Line,         // `line` holds the next line
  TooLong,      // the next line exceeds the limit; it is skipped, reading goes on
  End,          // end of input (a closed descriptor counts as the end)
  ReadError,    // a read failed
  InvalidUtf8,  // the next line is not valid UTF-8
};

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_line = MAX_LINE_BYTES) : fd_(fd), max_line_(max_line) {}
  // Also ends the input once `wake_fd` is readable (-1: never).
  void set_wake_fd(int wake_fd) { wake_fd_ = wake_fd; }
  ~LineReader() { forget(0, buf_.size()); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into `line` (without its line feed and carriage
  // return). TooLong leaves `line` unspecified; the next call goes on after
  // that line. After End, ReadError or InvalidUtf8 further calls return End.
  LineStatus next(std::string& line);

  // line_too_long_message with this reader's limit.
  std::string too_long_message() const { return line_too_long_message(max_line_); }

 private:
  static constexpr std::size_t INITIAL_BUFFER = 64 * 1024;

  // Fills the buffer; false at end of input, on error (sets failed_) or
  // when woken (sets woken_).
  bool fill();
  // Waits until `fd_` (or `wake_fd_`, when set) is readable; false when woken.
  bool wait_readable();
  // Drops buffered input up to and including the next line feed; false when
  // the input ends (or fails) first.
  bool skip_rest_of_line();
  // Forgets the buffered part of a too-long line.
  LineStatus too_long();
  // Zeros buf_[from, to).
  void forget(std::size_t from, std::size_t to);
  // Moves the buffered bytes into a buffer of `size` bytes, zeroing the old one.
  void reallocate(std::size_t size);

  int fd_;
  std::size_t max_line_;
  int wake_fd_ = -1;
  bool woken_ = false;
  bool skipping_ = false;  // inside a too-long line whose end is not read yet
  std::vector<char> buf_ = std::vector<char>(INITIAL_BUFFER);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace vorn
