/*
 * Builds a canonical WAV file byte by byte: a 44-byte header followed by the data as given. Every
 * numeric field is written little-endian through `put`.
 */
#include "tests/audio/support/wav_bytes.h"

namespace vorn::test {

namespace {

// Writes the low byte first, `width` bytes in all, dropping higher bits; 0x1234 at width 2 gives
// 0x34, 0x12.
void put(std::vector<unsigned char>& out, std::uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void put_tag(std::vector<unsigned char>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag[i]));
}

}  // namespace

std::vector<unsigned char> wav_bytes(WavFormat format, std::uint16_t bits, std::uint16_t channels,
                                     std::uint32_t rate, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out;
  out.reserve(44 + data.size());
  // Integer division: 16-bit stereo gives 2 × 2 = 4 bytes per frame.
  const std::uint16_t block = static_cast<std::uint16_t>(channels * (bits / 8));
  put_tag(out, "RIFF");
  // This counts every byte after this field: 36 header bytes plus the data, so empty data gives
  // 36.
  put(out, 36 + data.size(), 4);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put(out, 16, 4);
  put(out, static_cast<std::uint16_t>(format), 2);
  put(out, channels, 2);
  put(out, rate, 4);
  // Bytes per second: 48000 × 2 = 96000 for 16-bit mono.
  put(out, static_cast<std::uint64_t>(rate) * block, 4);
  put(out, block, 2);
  put(out, bits, 2);
  put_tag(out, "data");
  put(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Negative values are written through the two's-complement cast: -1 at width 2 gives 0xFF, 0xFF.
std::vector<unsigned char> le_bytes(const std::vector<std::int64_t>& values, unsigned width) {
  std::vector<unsigned char> out;
  for (std::int64_t v : values) put(out, static_cast<std::uint64_t>(v), width);
  return out;
}

}  // namespace vorn::test
