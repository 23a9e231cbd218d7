#include "common/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/utf8.h"

namespace vorn {

bool LineReader::fill() {
  if (eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EBADF) {
      eof_ = true;  // a closed standard input is the end of input
    } else {
      failed_ = true;
    }
    return false;
  }
}

LineStatus LineReader::next(std::string& line) {
  if (done_) return LineStatus::End;
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buf_.data() + scanned;
    const void* nl = std::memchr(start, '\n', end_ - scanned);
    if (nl != nullptr) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
      std::size_t stop = at;
      if (stop > begin_ && buf_[stop - 1] == '\r') --stop;
      line.assign(buf_.data() + begin_, stop - begin_);
      begin_ = at + 1;
      break;
    }
    scanned = end_;
    std::size_t offset = scanned - begin_;
    if (!fill()) {
      if (failed_) {
        done_ = true;
        return LineStatus::ReadError;
      }
      if (begin_ == end_) {
        done_ = true;
        return LineStatus::End;
      }
      // Last line without a line feed. A carriage return stays: it is
      // removed only before a line feed, and trimming drops it anyway.
      line.assign(buf_.data() + begin_, end_ - begin_);
      begin_ = end_;
      break;
    }
    scanned = begin_ + offset;
  }
  if (!is_valid_utf8(line)) {
    done_ = true;
    return LineStatus::InvalidUtf8;
  }
  return LineStatus::Line;
}

}  // namespace vorn
