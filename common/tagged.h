// Reading a JSON line that holds one command tagged by a key ("op", "cmd").
//
// First look (read_tagged): the whole text is read; the tag's value is
// checked the moment it is read, so an unknown command is reported before
// later syntax faults. Every fault of this look carries its position. The
// other members (object form) or the elements after the tag (array form)
// are kept for the second look, whose faults (missing_field etc.) are bare.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"

namespace vorn::json {

struct TaggedFormat {
  std::string_view tag_key;          // "op"
  std::string_view expected_enum;    // "internally tagged enum Request"
  std::span<const std::string_view> variants;  // in the order the fault text lists them
  NullName null_name = NullName::Null;
};

struct Tagged {
  std::size_t variant = 0;  // index into TaggedFormat::variants
  bool array_form = false;
  std::vector<std::pair<std::string, Value>> members;  // object form, tag removed
  std::vector<Value> elements;                         // array form, after the tag
};

// Error: the fault text with " at line L column C".
Result<Tagged> read_tagged(std::string_view text, const TaggedFormat& format);

// "missing field `x`", "duplicate field `x`",
// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a`" for one).
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants);
// "invalid length 2, expected ..."
std::string invalid_length(std::size_t n, std::string_view expected);

// Second look over object-form members: string fields by name.
struct StringField {
  std::string_view name;
  bool optional = false;  // may be absent or null
};

// One slot per field in `fields` order: the value, or nullopt for an absent
// or null optional field. Each named field at most once and a string; other
// members are ignored. The first missing required field in `fields` order is
// reported after all members were looked at. Faults are bare texts.
Result<std::vector<std::optional<std::string>>> read_string_fields(
    const std::vector<std::pair<std::string, Value>>& members, std::span<const StringField> fields,
    NullName null_name);

}  // namespace vorn::json
