// A file that lives only in this process's memory, for runtime calls that
// can write their output only to a path. Nothing reaches a disk or outlives
// the process.
//
// Threading: one owner at a time; move-only.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorn::ocr {

class MemoryFile {
 public:
  // An empty in-memory file (memfd on Linux). Elsewhere a private temporary
  // file whose name is removed when the MemoryFile goes away. Nothing when
  // the system refuses.
  static std::optional<MemoryFile> create();

  MemoryFile(MemoryFile&&) noexcept = default;
  MemoryFile& operator=(MemoryFile&&) noexcept = default;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();

  // A path that opens this file, for writing or reading.
  const std::string& path() const { return path_; }
  // Everything written to the file so far, through any descriptor.
  Result<std::string> contents() const;

 private:
  MemoryFile() = default;

  UniqueFd fd_;
  std::string path_;
  bool unlink_ = false;  // path_ names a temporary file on disk
};

}  // namespace vorn::ocr
