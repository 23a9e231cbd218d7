/*
 * Builds and parses segment file names and formats manifest lines; each name segment_file_name
 * writes parses back to its number.
 */
#include "audio/log/log_format.h"

#include <charconv>
#include <limits>

#include "common/json_writer.h"
#include "common/text.h"

namespace vorn::audio {

namespace {
constexpr std::string_view SEGMENT_PREFIX = "seg-";
constexpr std::string_view SEGMENT_SUFFIX = ".pcm";
constexpr std::size_t SEQ_MIN_DIGITS = 8;
}  // namespace

std::string segment_file_name(std::uint64_t seq) {
  // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars cannot run out of room here.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
  const std::size_t len = static_cast<std::size_t>(end - digits);
  std::string name(SEGMENT_PREFIX);
  // Pads to 8 digits: seq 42 gives "seg-00000042.pcm", while seq 123456789 has 9 digits and is
  // written in full.
  if (len < SEQ_MIN_DIGITS) name.append(SEQ_MIN_DIGITS - len, '0');
  name.append(digits, end);
  name.append(SEGMENT_SUFFIX);
  return name;
}

std::optional<std::uint64_t> parse_segment_name(std::string_view name) {
  if (name.size() < SEGMENT_PREFIX.size() + SEGMENT_SUFFIX.size() + 1) return std::nullopt;
  if (!name.starts_with(SEGMENT_PREFIX) || !name.ends_with(SEGMENT_SUFFIX)) return std::nullopt;
  std::string_view middle = name.substr(
      SEGMENT_PREFIX.size(), name.size() - SEGMENT_PREFIX.size() - SEGMENT_SUFFIX.size());
  // A single "+" is accepted; "seg-+.pcm" passes the length check but is refused once the sign is
  // dropped.
  if (middle.starts_with('+')) middle.remove_prefix(1);
  if (middle.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that value*10+digit stays within 64 bits, so
    // "seg-18446744073709551616.pcm" is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string manifest_line(std::string_view track, std::uint64_t seq, std::uint64_t bytes,
                          std::uint64_t ts_ms) {
  // The track is a fixed name ("sys" or "mic"); quoting it through the JSON
  // string writer keeps the line valid whatever name a caller passes.
  std::string quoted;
  vorn::json::write_string(quoted, track);
  return vorn::fill("{\"track\":{},\"seq\":{},\"bytes\":{},\"ts\":{}}\n", quoted, seq, bytes,
                    ts_ms);
}

}  // namespace vorn::audio
