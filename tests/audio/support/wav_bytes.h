// Canonical WAV files for tests: a 44-byte header ("RIFF", "fmt " of 16
// bytes, "data") followed by the sample bytes as given.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn::test {

enum class WavFormat : std::uint16_t { Pcm = 1, Float = 3 };

std::vector<unsigned char> wav_bytes(WavFormat format, std::uint16_t bits, std::uint16_t channels,
                                     std::uint32_t rate, const std::vector<unsigned char>& data);

// Little-endian bytes of `values`, each `width` bytes wide.
std::vector<unsigned char> le_bytes(const std::vector<std::int64_t>& values, unsigned width);

}  // namespace vorn::test
