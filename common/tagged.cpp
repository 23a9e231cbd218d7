/*
 * Builds the fault texts for tagged commands and reads a JSON text into a Tagged. read_tagged
 * picks the object or array form from the first token; each form reads the tag through read_tag
 * and keeps the other values. Each form also looks for its closing bracket before it reports a
 * bare fault, so that fault is positioned where the search stopped. On any fault the kept values
 * are wiped before the text is returned. read_string_fields then checks kept object members
 * against a list of string fields.
 */
#include "common/tagged.h"

#include "common/wipe.h"

namespace vorn::json {

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants) {
  std::string out;
  out.append("unknown variant `").append(got).append("`, expected ");
  if (variants.empty()) return out.append("nothing");  // not reachable with our enums
  if (variants.size() > 1) out.append("one of ");
  for (std::size_t k = 0; k < variants.size(); ++k) {
    if (k > 0) out.append(", ");
    out.append("`").append(variants[k]).append("`");
  }
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

namespace {

// The tag's value: a string naming one of the variants. Faults here are
// positioned where the value ended.
MaybeFault read_tag(Reader& r, const TaggedFormat& format, std::size_t& variant) {
  // The name is compared exactly with each variant in order, and the first match gives the index.
  std::string name;
  if (auto f = r.read_string_value(name, format.null_name, "variant identifier")) return f;
  for (std::size_t k = 0; k < format.variants.size(); ++k) {
    if (format.variants[k] == name) {
      variant = k;
      return std::nullopt;
    }
  }
  return r.fault_here(unknown_variant(name, format.variants));
}

MaybeFault read_object_form(Reader& r, const TaggedFormat& format, Tagged& out) {
  if (auto f = r.enter_container()) return f;
  std::optional<std::string> bare;  // a fault of the command itself, positioned after the closing
  bool have_tag = false;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string key;
    if (auto f = r.next_key(first, has, key)) return f;
    if (!has) break;
    // Only the tag key is kept out of members; other keys are stored as they come, so repeats of
    // them are left for the second look.
    if (key == format.tag_key) {
      if (have_tag) {
        bare = duplicate_field(format.tag_key);
        // Reading stops at the second tag's key, and the fault waits in bare until end_object has
        // run.
        break;
      }
      if (auto f = r.colon()) return f;
      if (auto f = read_tag(r, format, out.variant)) return f;
      have_tag = true;
      continue;
    }
    if (auto f = r.colon()) return f;
    Value v;
    if (auto f = r.read_value(v)) return f;
    out.members.emplace_back(std::move(key), std::move(v));
  }
  // A missing tag is reported only when no duplicate tag was found first.
  if (!bare && !have_tag) bare = missing_field(format.tag_key);
  r.leave_container();
  // The closing brace is looked for even after a fault; a fault of the
  // command is then placed where that search stopped.
  MaybeFault closing = r.end_object();
  if (bare) return r.fault_here(*bare);
  return closing;
}

MaybeFault read_array_form(Reader& r, const TaggedFormat& format, Tagged& out) {
  if (auto f = r.enter_container()) return f;
  out.array_form = true;
  std::optional<std::string> bare;
  bool first = true;
  bool has = false;
  if (auto f = r.next_element(first, has)) return f;
  // An empty array has no tag element, so it is reported as the missing tag field.
  if (!has) {
    bare = missing_field(format.tag_key);
  } else {
    // The first element must be the tag; any later elements are kept in order.
    if (auto f = read_tag(r, format, out.variant)) return f;
    for (;;) {
      if (auto f = r.next_element(first, has)) return f;
      if (!has) break;
      Value v;
      if (auto f = r.read_value(v)) return f;
      out.elements.push_back(std::move(v));
    }
  }
  r.leave_container();
  MaybeFault closing = r.end_array();
  if (bare) return r.fault_here(*bare);
  return closing;
}

}  // namespace

Result<Tagged> read_tagged(std::string_view text, const TaggedFormat& format) {
  Reader r(text);
  Tagged out;
  MaybeFault fault;
  // A text that is neither an object nor an array is read as a whole value, so the fault can name
  // its type.
  auto p = r.peek_token();
  if (!p) {
    fault = r.fault_at_peek("EOF while parsing a value");
  } else if (*p == '{') {
    fault = read_object_form(r, format, out);
  } else if (*p == '[') {
    fault = read_array_form(r, format, out);
  } else {
    Value v;
    fault = r.read_value(v);
    if (!fault) fault = r.fault_here(invalid_type(v, format.null_name, format.expected_enum));
  }
  // Text after the command is a fault too, checked only when nothing failed earlier.
  if (!fault) fault = r.end_of_text();
  if (fault) {
    // Kept values may carry keys, so they are wiped before being dropped along with out.
    for (auto& [key, value] : out.members) wipe_value(value);
    for (Value& value : out.elements) wipe_value(value);
    return err(fault->text());
  }
  return out;
}

Result<std::vector<std::optional<std::string>>> read_string_fields(
    const std::vector<std::pair<std::string, Value>>& members, std::span<const StringField> fields,
    NullName null_name) {
  std::vector<std::optional<std::string>> values(fields.size());
  std::vector<bool> seen(fields.size(), false);
  // Every failure wipes the strings copied so far.
  auto fail = [&values](std::string message) {
    for (auto& v : values) {
      if (v) wipe(*v);
    }
    return err(std::move(message));
  };
  for (const auto& [key, value] : members) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].name != key) continue;
      if (seen[k]) return fail(duplicate_field(key));
      seen[k] = true;
      if (value.type == Value::Type::String) {
        values[k] = value.str;
      } else if (!(fields[k].optional && value.type == Value::Type::Null)) {
        return fail(invalid_type(value, null_name, "a string"));
      }
      break;
    }
  }
  // Example: fields {a required, b optional} with members {b:"x"} give "missing field `a`" here,
  // after every member was checked.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (!fields[k].optional && !seen[k]) return fail(missing_field(fields[k].name));
  }
  return values;
}

}  // namespace vorn::json
