// The decoded audio of the "file:" source: mono 16-bit samples stored in
// pieces of CHUNK samples as the conversion makes them. Nothing is set
// aside for audio a file only claims, a load that stops early frees no more
// than it filled (at once, even under a sanitizer that poisons what is
// freed), and the longest file (an hour, 345.6 MB) never needs one block of
// that size or a second copy while it grows.
//
// Threading: filled by one thread; once shared (SharedSamples) it is only
// read, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn::audio {

class DecodedAudio {
 public:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;  // samples: 2 MiB

  DecodedAudio() = default;
  explicit DecodedAudio(std::span<const std::int16_t> samples) {
    for (std::int16_t s : samples) push_back(s);
  }

  void push_back(std::int16_t s) {
    if (size_ % CHUNK == 0) {
      chunks_.emplace_back();
      // The first piece grows with a short file; later ones are full.
      if (size_ > 0) chunks_.back().reserve(CHUNK);
    }
    chunks_.back().push_back(s);
    ++size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // 0 <= i < size()
  std::int16_t operator[](std::size_t i) const { return chunks_[i / CHUNK][i % CHUNK]; }

 private:
  std::vector<std::vector<std::int16_t>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace vorn::audio
