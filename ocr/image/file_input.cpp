/*
 * Opens input files and reads them by descriptor, never by mapping. open_input and open_stream
 * hand out a regular file's descriptor, the stream taking ownership of it, while read_at and
 * FileReader read through pread at explicit offsets. FileReader keeps a 64 KiB buffer whose bytes
 * run from begin_ to end_, with next_ the file offset just past them.
 */
#include "ocr/image/file_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/errno_text.h"
#include "common/read_file.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {

Result<InputFile> open_input(const std::string& path) {
  auto opened = open_for_reading(path);
  if (!opened) return std::move(opened).take_error();
  if (!S_ISREG(opened->status.st_mode)) return err(msg::NOT_A_REGULAR_FILE);
  return InputFile{std::move(opened->fd), static_cast<std::uint64_t>(opened->status.st_size)};
}

Result<Stream> open_stream(const std::string& path) {
  auto file = open_input(path);
  if (!file) return std::move(file).take_error();
  Stream f(::fdopen(file->fd.get(), "rb"));
  if (!f) return err(describe_errno(errno));
  // Released only once fdopen has succeeded; on failure the InputFile still owns the descriptor
  // and closes it.
  file->fd.release();  // the stream owns it now
  return f;
}

std::size_t read_at(int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 is the end of the file; any error other than EINTR also stops here, giving a
    // short count.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool FileReader::refill() {
  if (ended_) return false;
  begin_ = 0;
  end_ = read_at(fd_, next_, buf_.data(), buf_.size());
  next_ += end_;
  if (end_ == 0) ended_ = true;  // the end, or a failed read: either way no more bytes
  return !ended_;
}

std::size_t FileReader::read_some(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (begin_ == end_ && !refill()) break;
    const std::size_t k = std::min(n - done, end_ - begin_);
    std::memcpy(dst + done, buf_.data() + begin_, k);
    begin_ += k;
    done += k;
  }
  return done;
}

bool FileReader::read(std::uint8_t* dst, std::size_t n) { return read_some(dst, n) == n; }

void FileReader::skip(std::uint64_t n) {
  const std::uint64_t buffered = end_ - begin_;
  if (n <= buffered) {
    begin_ += static_cast<std::size_t>(n);
    return;
  }
  // Example: with 10 bytes buffered, skip(100) moves next_ on by 90 and empties the buffer.
  // Skipping past the end only shows when the next refill reads 0 bytes.
  next_ += n - buffered;
  begin_ = end_ = 0;
}

// May read the next buffer to learn whether any byte is left.
bool FileReader::at_end() { return begin_ == end_ && !refill(); }

}  // namespace vorn::ocr::decode
