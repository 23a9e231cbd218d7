// Key material in memory: wiping helpers and the owned log key, whose bytes
// are overwritten whenever a copy of it goes away. The key is never written
// to a file, an event or a diagnostic line.
//
// Threading: plain values; each object used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "audio/log/segmented_wal.h"

namespace vorn::audio {

// Overwrites `n` bytes at `p` with zeros in a way the compiler keeps.
void wipe(void* p, std::size_t n);
// Zeros the text's bytes and empties it.
void wipe(std::string& s);

// The 32-byte AES-256-GCM log key of one session. Move-only; a moved-from
// or destroyed key holds only zeros.
class LogKey {
 public:
  explicit LogKey(const WalKey& bytes) : bytes_(bytes) {}
  LogKey(LogKey&& other) noexcept : bytes_(other.bytes_) {
    wipe(other.bytes_.data(), other.bytes_.size());
  }
  LogKey& operator=(LogKey&& other) noexcept;
  LogKey(const LogKey&) = delete;
  LogKey& operator=(const LogKey&) = delete;
  ~LogKey() { wipe(bytes_.data(), bytes_.size()); }

  const WalKey& bytes() const { return bytes_; }

 private:
  WalKey bytes_{};
};

}  // namespace vorn::audio
