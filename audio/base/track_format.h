// The format of both tracks: what every capture source delivers into a
// track ring, what the writer cuts into segments and what the log stores.
// Mono signed 16-bit PCM at 48 kHz in 5-second segments, one track of the
// machine's output ("sys") and one of the microphone ("mic"), each under
// its name in the log directory.
//
// It lives in base, the lowest layer, because the sound-server backend
// (platform/pulse) records in this very format, the server converting, and
// the platform layer may include nothing above base.
//
// Threading: constants and pure functions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn::audio {

// Samples per second of every track, in Hz.
inline constexpr std::uint32_t SAMPLE_RATE = 48000;
inline constexpr std::uint32_t CHANNELS = 1;
// Signed 16-bit little-endian samples.
inline constexpr std::size_t BYTES_PER_SAMPLE = 2;
inline constexpr std::uint64_t BYTES_PER_SECOND = SAMPLE_RATE * CHANNELS * BYTES_PER_SAMPLE;
static_assert(BYTES_PER_SECOND == 96000);

// Whole track samples in `ns` nanoseconds (48 per millisecond, 6 per
// 125 us), 0 for none, and the nanoseconds that `samples` samples last.
// Split at 125 us so that neither product can overflow for a duration
// that fits.
static_assert(SAMPLE_RATE * 125000ull == 6 * 1000000000ull);
constexpr std::int64_t samples_in_ns(std::int64_t ns) {
  return ns <= 0 ? 0 : ns / 125000 * 6 + ns % 125000 * 6 / 125000;
}
constexpr std::int64_t ns_of_samples(std::uint64_t samples) {
  return static_cast<std::int64_t>(samples / 6 * 125000 + samples % 6 * 125000 / 6);
}

// A full segment of the log.
inline constexpr std::uint64_t SEGMENT_SECONDS = 5;
inline constexpr std::uint64_t SEGMENT_DURATION_MS = SEGMENT_SECONDS * 1000;
inline constexpr std::size_t SEGMENT_BYTES = BYTES_PER_SECOND * SEGMENT_SECONDS;
static_assert(SEGMENT_BYTES == 480000);

// The two tracks: their directory names in the log and the names that
// events about a single track carry.
inline constexpr std::string_view SYS_TRACK = "sys";
inline constexpr std::string_view MIC_TRACK = "mic";

}  // namespace vorn::audio
