#include "common/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "common/text.h"
#include "common/utf8.h"
#include "common/wipe.h"

namespace vorn {

std::string line_too_long_message(std::size_t limit) {
  return fill("输入行太长：超过上限 {} 字节，已跳过", limit);
}

bool LineReader::wait_readable() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const nfds_t count = wake_fd_ >= 0 ? 2 : 1;
  while (::poll(fds, count, -1) < 0) {
    if (errno != EINTR) return true;  // the read reports what is wrong
  }
  if (count == 2 && fds[1].revents != 0) {
    woken_ = true;
    return false;
  }
  return true;
}

void LineReader::forget(std::size_t from, std::size_t to) {
  if (to > from) wipe(buf_.data() + from, to - from);
}

void LineReader::reallocate(std::size_t size) {
  std::vector<char> bigger(size);
  std::memcpy(bigger.data(), buf_.data(), std::min(end_, size));
  forget(0, buf_.size());
  buf_.swap(bigger);
}

bool LineReader::fill() {
  if (eof_ || failed_ || woken_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    const std::size_t old_end = end_;
    end_ -= begin_;
    begin_ = 0;
    forget(end_, old_end);  // the stale copy of what was moved
  }
  // Never more than one byte past the limit: enough to see a line is too long.
  if (end_ == buf_.size()) reallocate(std::max(buf_.size() + 1, std::min(buf_.size() * 2, max_line_ + 1)));
  if (wake_fd_ >= 0 && !wait_readable()) return false;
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
    // A host may hand over a non-blocking descriptor: no input yet is not
    // an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_readable()) return false;
      continue;
    }
    if (errno == EBADF) {
      eof_ = true;  // a closed standard input is the end of input
    } else {
      failed_ = true;
    }
    return false;
  }
}

bool LineReader::skip_rest_of_line() {
  for (;;) {
    const void* nl = std::memchr(buf_.data() + begin_, '\n', end_ - begin_);
    if (nl != nullptr) {
      const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
      forget(begin_, next);
      begin_ = next;
      skipping_ = false;
      return true;
    }
    forget(begin_, end_);
    begin_ = end_ = 0;
    if (!fill()) return false;
  }
}

LineStatus LineReader::too_long() {
  begin_ = end_ = 0;
  skipping_ = true;
  // Give back what the long line made the buffer grow to.
  reallocate(INITIAL_BUFFER);
  return LineStatus::TooLong;
}

LineStatus LineReader::next(std::string& line) {
  if (done_) return LineStatus::End;
  if (skipping_ && !skip_rest_of_line()) {
    done_ = true;
    return failed_ ? LineStatus::ReadError : LineStatus::End;
  }
  std::size_t scanned = begin_;
  for (;;) {
    const char* start = buf_.data() + scanned;
    const void* nl = std::memchr(start, '\n', end_ - scanned);
    if (nl != nullptr) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
      if (at - begin_ > max_line_) {
        forget(begin_, at + 1);
        begin_ = at + 1;  // the whole line is buffered: skip just it
        return LineStatus::TooLong;
      }
      std::size_t stop = at;
      if (stop > begin_ && buf_[stop - 1] == '\r') --stop;
      line.assign(buf_.data() + begin_, stop - begin_);
      forget(begin_, at + 1);
      begin_ = at + 1;
      break;
    }
    if (end_ - begin_ > max_line_) return too_long();
    scanned = end_;
    std::size_t offset = scanned - begin_;
    if (!fill()) {
      if (woken_) {
        done_ = true;
        return LineStatus::End;
      }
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
      forget(begin_, end_);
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
