// How the image room reads files. Only a regular file is read, opened without
// blocking so that a FIFO or a device cannot stall the request. Files are
// never mapped: a file that another process shrinks under a mapping kills
// the process with SIGBUS. Every byte is read with read() or pread() into
// memory the decoder owns, so a file that changes while it is decoded only
// looks cut off or damaged, which fails the decode.
//
// Threading: each object belongs to one decode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorn::ocr::decode {

// A regular file opened for reading, with its size at opening.
struct InputFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` as above. Fails with the system's text or "不是普通文件".
Result<InputFile> open_input(const std::string& path);

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// The file as a stdio stream, for libjpeg, which reads one. Same rules and
// failures as open_input.
Result<Stream> open_stream(const std::string& path);

// Up to `n` bytes of `fd` at `offset`, retrying interrupted reads; fewer
// only at the end of the file or on a failed read.
std::size_t read_at(int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n);

// Buffered sequential reads from a descriptor with pread, from a given
// offset on. The descriptor stays with its owner.
class FileReader {
 public:
  FileReader(int fd, std::uint64_t offset) : fd_(fd), next_(offset) {}

  // Copies the next `n` bytes to `dst`; false when the file ends first or a
  // read fails (what was read is then unspecified).
  bool read(std::uint8_t* dst, std::size_t n);
  // Up to `n` next bytes; fewer only at the end of the file or on a failure.
  std::size_t read_some(std::uint8_t* dst, std::size_t n);
  // Passes over the next `n` bytes without reading them.
  void skip(std::uint64_t n);
  bool at_end();

 private:
  bool refill();

  int fd_;
  std::uint64_t next_;  // file offset of buf_[end_]
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
};

}  // namespace vorn::ocr::decode
