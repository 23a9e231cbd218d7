// On-disk form of the segmented log, in one place.
//
// <log dir>/<track>/seg-<seq>.pcm   seq in decimal, zero-padded to at least
//                                   8 digits, longer numbers in full
// <log dir>/<track>/manifest.jsonl  one line per durable segment
//
// Plain segment: the PCM bytes as handed over (mono s16le, 48 kHz).
// Encrypted segment, n PCM bytes -> n + 32 bytes:
//   offset 0       4   "VRN1"
//   offset 4       12  nonce, fresh from the entropy source per write attempt
//   offset 16      n   AES-256-GCM ciphertext (no additional data)
//   offset 16 + n  16  GCM tag
//
// Manifest line (compact, fixed member order, LF-terminated):
//   {"track":"sys","seq":0,"bytes":480000,"ts":1700000000000}
// "bytes" is always the plain PCM length; "ts" is Unix milliseconds.
//
// Pure functions, no state: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::audio {

inline constexpr std::string_view SEGMENT_MAGIC = "VRN1";
inline constexpr std::size_t SEGMENT_NONCE_BYTES = 12;
inline constexpr std::size_t SEGMENT_TAG_BYTES = 16;
inline constexpr std::size_t SEGMENT_HEADER_BYTES = 4 + SEGMENT_NONCE_BYTES;
// Extra bytes of an encrypted segment over its PCM.
inline constexpr std::size_t SEGMENT_OVERHEAD = SEGMENT_HEADER_BYTES + SEGMENT_TAG_BYTES;
inline constexpr std::size_t WAL_KEY_BYTES = 32;

inline constexpr std::string_view MANIFEST_NAME = "manifest.jsonl";

// "seg-00000042.pcm"
std::string segment_file_name(std::uint64_t seq);

// The sequence number a directory entry name stands for: "seg-", an
// optional single "+", one or more ASCII digits (leading zeros allowed,
// value within 64 bits), ".pcm". Anything else is not a segment name.
std::optional<std::uint64_t> parse_segment_name(std::string_view name);

// One manifest line, LF included.
std::string manifest_line(std::string_view track, std::uint64_t seq, std::uint64_t bytes,
                          std::uint64_t ts_ms);

}  // namespace vorn::audio
