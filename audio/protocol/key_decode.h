// Decoding the `walKey` text of a start command into the 32-byte log key.
//
// Standard base64 (RFC 4648 alphabet), read leniently the way hosts have
// always been able to send it: line feeds, carriage returns and "=" are
// skipped wherever they stand; the text length, the place of "=" and the
// bits left over at the end are not checked. Every other byte outside the
// alphabet (space, tab, the URL-safe "-" and "_", non-ASCII) refuses the key.
//
// Pure function: safe on any thread. Decodes straight into the key's own
// storage; a refused key is wiped.
#pragma once

#include <string_view>

#include "audio/log/key_store.h"
#include "common/result.h"

namespace vorn::audio {

// The key, or the message of a "wal_key" error: "walKey 不是合法的 base64",
// or "walKey 必须是 32 字节，实际 {} 字节" with the decoded byte count.
Result<LogKey> decode_wal_key(std::string_view text);

}  // namespace vorn::audio
