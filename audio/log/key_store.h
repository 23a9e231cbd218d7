// Key material in memory: the log key, whose bytes live
// in one locked allocation that is overwritten when the key goes away. The
// key is never copied by value, written to a file, an event or a diagnostic
// line.
//
// Threading: plain values; each object used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "audio/log/log_format.h"

namespace vorn::audio {

// The 32-byte AES-256-GCM log key of one session. Move-only: a move hands
// over the storage, so the bytes are never copied; a moved-from key reads
// as zeros. The storage is locked in memory where the system allows it.
class LogKey {
 public:
  using Bytes = std::span<const std::uint8_t, WAL_KEY_BYTES>;

  LogKey();  // all zeros
  explicit LogKey(Bytes bytes);
  LogKey(LogKey&&) noexcept = default;
  LogKey& operator=(LogKey&&) noexcept = default;
  LogKey(const LogKey&) = delete;
  LogKey& operator=(const LogKey&) = delete;
  ~LogKey() = default;

  Bytes bytes() const;
  // Where a decoder writes the key in place. Precondition: not moved-from.
  std::span<std::uint8_t, WAL_KEY_BYTES> writable() {
    return std::span<std::uint8_t, WAL_KEY_BYTES>(storage_->bytes, WAL_KEY_BYTES);
  }

 private:
  struct Storage {
    std::uint8_t bytes[WAL_KEY_BYTES] = {};
  };
  struct Release {
    void operator()(Storage* s) const;
  };
  std::unique_ptr<Storage, Release> storage_;
};

}  // namespace vorn::audio
