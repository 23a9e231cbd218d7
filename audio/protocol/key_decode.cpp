#include "audio/protocol/key_decode.h"

#include <cstdint>

#include "audio/protocol/event_codes.h"
#include "common/text.h"
#include "common/wipe.h"

namespace vorn::audio {

namespace {

// The 6-bit value of a standard base64 digit, or -1.
int digit_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<LogKey> decode_wal_key(std::string_view text) {
  LogKey key;  // decoded in place; wiped when an error drops it
  const auto bytes = key.writable();
  std::size_t emitted = 0;  // may exceed the key size; only the count is kept then
  std::uint32_t acc = 0;    // bits shifted out at the top are lost
  unsigned pending = 0;
  bool bad_digit = false;
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '=') continue;
    const int v = digit_value(c);
    if (v < 0) {
      bad_digit = true;
      break;
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (pending < 2) {
      pending += 6;
      continue;
    }
    if (emitted < bytes.size()) bytes[emitted] = static_cast<std::uint8_t>(acc >> (pending - 2));
    ++emitted;
    pending -= 2;
  }
  vorn::wipe(&acc, sizeof acc);
  if (bad_digit) return err(std::string(codes::WAL_KEY_NOT_BASE64.message));
  if (emitted != bytes.size()) return err(vorn::fill(codes::WAL_KEY_LENGTH.message, emitted));
  return key;
}

}  // namespace vorn::audio
