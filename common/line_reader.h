// Line framing of both programs' standard input.
//
// A line ends at a line feed, which is removed together with one carriage
// return right before it; the input may end without a final line feed.
// Reads are retried on EINTR. A line that is not valid UTF-8 ends the input
// loop, so it is a distinct outcome. One reader per descriptor and thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorn {

enum class LineStatus {
  Line,         // `line` holds the next line
  End,          // end of input (a closed descriptor counts as the end)
  ReadError,    // a read failed
  InvalidUtf8,  // the next line is not valid UTF-8
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into `line` (without its line feed and carriage
  // return). After End, ReadError or InvalidUtf8 further calls return End.
  LineStatus next(std::string& line);

 private:
  // Fills the buffer; false at end of input or on error (sets failed_).
  bool fill();

  int fd_;
  std::vector<char> buf_ = std::vector<char>(64 * 1024);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace vorn
