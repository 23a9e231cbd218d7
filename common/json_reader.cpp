/*
 * Implements a pull-style JSON reader over a borrowed text, with one cursor `i_` and a nesting
 * counter `depth_` shared by every method. `read_value` reads any value into a `Value` tree: it
 * dispatches on the first byte to the literal, number and string parsers and recurses for array
 * and object members. The container helpers let a protocol walk an object or array itself. It must
 * peek at the opening byte, call `enter_container`, then loop `next_key`, `colon` and a value read
 * (or `next_element` and a value read), then call `leave_container` and `end_object` or
 * `end_array`. Every fault gets its line and column by rescanning the text up to the fault's
 * index. A string or value cut short by a fault is wiped before the fault is returned.
 */
#include "common/json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string.h>

#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/wipe.h"

namespace vorn::json {

namespace {

// `enter_container` refuses when `depth_ + 1` reaches this value. With `depth_` at 126 a new level
// opens; at 127, 127 + 1 = 128 is refused.
constexpr int kMaxDepth = 128;  // opening this level is refused

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 rather than failing, so `decode_hex_escape` still scans all four digits before it
// reports.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes by range into 1 to 4 bytes; for example U+20AC gives E2 82 AC. The callers in this file
// pass at most U+10FFFF, the largest value a surrogate pair can combine to.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The value of a string as a debugging form shows it: quoted, with quote,
// backslash and control characters escaped.
std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\t': out.append("\\t"); continue;
      case '\r': out.append("\\r"); continue;
      case '\n': out.append("\\n"); continue;
      case 0: out.append("\\0"); continue;
      default: break;
    }
    std::uint32_t cp = 0;
    if (c < 0x20 || c == 0x7F) {
      cp = c;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      cp = static_cast<unsigned char>(s[i + 1]);  // C1 control, U+0080..U+009F
      ++i;
    } else {
      // Every other byte is copied unchanged, so other multi-byte UTF-8 sequences pass through
      // intact.
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.append("\\u{");
    // No zero padding: values below 0x10 get one hex digit.
    if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
    out.push_back(kHex[cp & 0xF]);
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

}  // namespace

// A bare fault prints only its message; positioned ones append the 1-based line and column.
std::string Fault::text() const {
  if (!positioned) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Builds the noun phrase used in invalid-type faults. Floats go through `plain_f64`, so 2.0 prints
// as "floating point `2.0`", never with an exponent. Strings use the escaped, quoted debug form.
std::string describe(const Value& v, NullName null_name) {
  switch (v.type) {
    case Value::Type::Null: return null_name == NullName::Null ? "null" : "unit value";
    case Value::Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Type::Unsigned: return "integer `" + std::to_string(v.u) + "`";
    case Value::Type::Signed: return "integer `" + std::to_string(v.i) + "`";
    case Value::Type::Float: return "floating point `" + plain_f64(v.f) + "`";
    case Value::Type::String: return "string " + debug_quoted(v.str);
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  // Reached only for a `type` outside the listed enumerators.
  return "";
}

// For example, an Unsigned 5 with expected "a string" gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Value& v, NullName null_name, std::string_view expected) {
  std::string out = "invalid type: " + describe(v, null_name) + ", expected ";
  out.append(expected);
  return out;
}

// Only space, tab, line feed and carriage return are skipped, and skipping moves `i_` for good.
// After this returns, `i_` sits on the returned byte, which is what `enter_container` and the
// `'"'` checks rely on.
std::optional<unsigned char> Reader::peek_token() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return std::nullopt;
}

Fault Reader::fault_at_index(std::string message, std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return Fault{std::move(message), true, line, index - line_start};
}

// "Here" means the bytes consumed so far, so the column points at the last consumed byte.
Fault Reader::fault_here(std::string message) const { return fault_at_index(std::move(message), i_); }

// One past the cursor, which is the byte being looked at, capped at the text length so a fault at
// the end names the last column.
Fault Reader::fault_at_peek(std::string message) const {
  return fault_at_index(std::move(message), std::min(s_.size(), i_ + 1));
}

// Used for faults built without a position, which then take the current cursor.
Fault Reader::position(Fault f) const {
  if (f.positioned) return f;
  return fault_here(std::move(f.message));
}

// Consumes byte by byte, so a mismatch is placed after the wrong byte: in "nulx" the fault is at
// column 4.
MaybeFault Reader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return fault_here("EOF while parsing a value");
    char got = s_[i_++];
    if (got != want) return fault_here("expected ident");
  }
  return std::nullopt;
}

// Accumulates in a `long long`. Checking after each digit keeps it below 2147483647 * 10 + 9, so
// it never overflows. On passing 2147483647, the offending digit is consumed and any digits left
// are for the caller.
MaybeFault Reader::parse_exponent_digits(bool& overflow) {
  // After 'e'/'E' and an optional sign: at least one digit.
  if (i_ >= s_.size()) return fault_here("EOF while parsing a value");
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  if (!is_digit(c)) return fault_here("invalid number");
  long long exp = c - '0';
  overflow = false;
  while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
    exp = exp * 10 + (s_[i_] - '0');
    if (exp > 2147483647LL) {
      overflow = true;
      ++i_;
      return std::nullopt;  // caller decides: out of range here, or eat the rest
    }
    ++i_;
  }
  return std::nullopt;
}

// `start` is the index of the '-' or of the first digit, so a float is handed to `strtod` with its
// sign. Integers accumulate in 64 bits. When the next digit would overflow, `is_float` is set and
// later digits are only skipped. For example, 18446744073709551615 stays Unsigned, while
// 18446744073709551616 becomes a float.
MaybeFault Reader::parse_number(bool positive, Value& out, std::size_t start) {
  // Integer part.
  if (i_ >= s_.size()) return fault_here("EOF while parsing a value");
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  std::uint64_t significand = 0;
  bool is_float = false;
  // A leading zero may not be followed by a digit; for "01" the fault points at the '1'.
  if (c == '0') {
    if (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) return fault_at_peek("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
      std::uint64_t d = static_cast<std::uint64_t>(s_[i_] - '0');
      if (!is_float && significand > (UINT64_MAX - d) / 10) is_float = true;  // too long: read as a float
      if (!is_float) significand = significand * 10 + d;
      ++i_;
    }
  } else {
    return fault_here("invalid number");
  }
  // Combined with `significand`, this tells whether the number is zero when its exponent
  // overflows, as in 0.000e99999999999.
  bool any_fraction_digit_nonzero = false;
  // Fraction.
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    std::size_t digits = 0;
    while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) {
      if (s_[i_] != '0') any_fraction_digit_nonzero = true;
      ++i_;
      ++digits;
    }
    // "1." at end of text is an EOF fault, and "1.x" is an invalid number; both point at the byte
    // after the dot.
    if (digits == 0) {
      return i_ < s_.size() ? fault_at_peek("invalid number") : fault_at_peek("EOF while parsing a value");
    }
    is_float = true;
  }
  // Exponent.
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    bool positive_exp = true;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
      positive_exp = s_[i_] == '+';
      ++i_;
    }
    bool overflow = false;
    if (auto f = parse_exponent_digits(overflow)) return f;
    is_float = true;
    // With an exponent past 2147483647, a nonzero number with a positive exponent is out of range.
    // Anything else becomes a zero carrying the number's sign, after the remaining exponent digits
    // are eaten: "1e-99999999999" gives 0.0, and "-0e99999999999" gives -0.0.
    if (overflow) {
      const bool zero = significand == 0 && !any_fraction_digit_nonzero;
      if (!zero && positive_exp) return fault_here("number out of range");
      while (i_ < s_.size() && is_digit(static_cast<unsigned char>(s_[i_]))) ++i_;
      out.type = Value::Type::Float;
      out.f = positive ? 0.0 : -0.0;
      return std::nullopt;
    }
  }
  // Non-negative integers are Unsigned. Negatives down to -2^63 are Signed: "-9223372036854775808"
  // has significand 2^63, and `0 - significand` wraps to INT64_MIN. Others become Float, for
  // example "-9223372036854775809".
  if (!is_float) {
    if (positive) {
      out.type = Value::Type::Unsigned;
      out.u = significand;
    } else if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.type = Value::Type::Signed;
      out.i = static_cast<std::int64_t>(0 - significand);
    } else {
      out.type = Value::Type::Float;  // -0 and integers below the signed range
      out.f = -static_cast<double>(significand);
    }
    return std::nullopt;
  }
  // The number is copied so that `strtod` gets a terminated string; the grammar was already
  // checked above, so `strtod` reads the whole copy.
  std::string text(s_.substr(start, i_ - start));
  double v = std::strtod(text.c_str(), nullptr);
  // A result that overflows to infinity is reported as out of range, placed after the number.
  if (std::isinf(v)) return fault_here("number out of range");
  out.type = Value::Type::Float;
  out.f = v;
  return std::nullopt;
}

MaybeFault Reader::decode_hex_escape(std::uint16_t& out) {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return fault_here("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(s_[i_ + k]));
    if (h < 0) ok = false;
    v = (v << 4) | (h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!ok) return fault_here("invalid escape");
  out = static_cast<std::uint16_t>(v);
  return std::nullopt;
}

MaybeFault Reader::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return fault_here("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"': out.push_back('"'); return std::nullopt;
    case '\\': out.push_back('\\'); return std::nullopt;
    case '/': out.push_back('/'); return std::nullopt;
    case 'b': out.push_back('\b'); return std::nullopt;
    case 'f': out.push_back('\f'); return std::nullopt;
    case 'n': out.push_back('\n'); return std::nullopt;
    case 'r': out.push_back('\r'); return std::nullopt;
    case 't': out.push_back('\t'); return std::nullopt;
    case 'u': break;
    default: return fault_here("invalid escape");
  }
  std::uint16_t n1 = 0;
  if (auto f = decode_hex_escape(n1)) return f;
  // A trailing-half code unit met first is rejected here.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fault_here("lone leading surrogate in hex escape");
  // Any non-surrogate code unit is a complete BMP code point.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return std::nullopt;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (i_ >= s_.size()) return fault_here("EOF while parsing a string");
    if (s_[i_++] != want) return fault_here("unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (auto f = decode_hex_escape(n2)) return f;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fault_here("lone leading surrogate in hex escape");
  // For example, D83D DE00 gives ((0x3D << 10) | 0x200) + 0x10000 = U+1F600.
  append_utf8(out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return std::nullopt;
}

// The target is wiped before reuse and again on a fault, so a rejected string leaves no partial
// text in `out`.
MaybeFault Reader::parse_string(std::string& out) {
  wipe(out);
  MaybeFault fault = parse_string_parts(out);
  if (fault) wipe(out);
  return fault;
}

// The cursor starts just past the opening quote. The raw scan jumps two bytes at a backslash, so
// an escaped quote does not end it; that jump can pass the text's end by one, hence the `min`.
MaybeFault Reader::parse_string_parts(std::string& out) {
  // Room for the whole raw text up front (unescaping never lengthens it),
  // so growing never leaves a partial copy behind in freed memory.
  std::size_t raw_end = i_;
  while (raw_end < s_.size() && s_[raw_end] != '"') raw_end += s_[raw_end] == '\\' ? 2 : 1;
  out.reserve(std::min(raw_end, s_.size()) - i_);
  // Start of the raw span not yet appended; plain spans are copied in bulk at each escape or the
  // closing quote.
  std::size_t run = i_;
  for (;;) {
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      // Bytes of 0x80 and up pass here. UTF-8 validity is checked once, on the whole unescaped
      // result at the closing quote.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= s_.size()) return fault_here("EOF while parsing a string");
    char c = s_[i_];
    if (c == '"') {
      out.append(s_.substr(run, i_ - run));
      ++i_;
      // The fault is placed after the closing quote.
      if (!is_valid_utf8(out)) return fault_here("invalid unicode code point");
      return std::nullopt;
    }
    if (c == '\\') {
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (auto f = parse_escape(out)) return f;
      run = i_;
      continue;
    }
    // The control byte is consumed first, so the column points at it.
    ++i_;
    return fault_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// The limit is checked before the bracket is consumed, so a refusal points at the bracket and
// leaves `i_` on it. Every successful call must be matched by `leave_container`.
MaybeFault Reader::enter_container() {
  if (depth_ + 1 >= kMaxDepth) return fault_at_peek("recursion limit exceeded");
  ++depth_;
  ++i_;
  return std::nullopt;
}

// `first` lets the first call take a key without a comma; every later call needs one. Examples:
// "{,}" gives "key must be a string", `{"a":1 "b":2}` gives "expected `,` or `}`", and `{"a":1,}`
// gives "trailing comma". The closing brace is left unconsumed.
MaybeFault Reader::next_key(bool& first, bool& has, std::string& key) {
  has = false;
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing an object");
  if (*p == '}') return std::nullopt;
  if (*p == ',' && !first) {
    ++i_;
    p = peek_token();
  } else if (first) {
    first = false;
  } else {
    return fault_at_peek("expected `,` or `}`");
  }
  if (!p) return fault_at_peek("EOF while parsing a value");
  if (*p == '"') {
    ++i_;
    has = true;
    return parse_string(key);
  }
  if (*p == '}') return fault_at_peek("trailing comma");
  return fault_at_peek("key must be a string");
}

// White space before the colon is allowed; the colon itself is consumed.
MaybeFault Reader::colon() {
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing an object");
  if (*p != ':') return fault_at_peek("expected `:`");
  ++i_;
  return std::nullopt;
}

// Same comma rules as `next_key`. When `has` is true, the cursor is left on the element's first
// byte, ready for `read_value`.
MaybeFault Reader::next_element(bool& first, bool& has) {
  has = false;
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing a list");
  if (*p == ']') return std::nullopt;
  if (*p == ',' && !first) {
    ++i_;
    p = peek_token();
  } else if (first) {
    first = false;
  } else {
    return fault_at_peek("expected `,` or `]`");
  }
  if (!p) return fault_at_peek("EOF while parsing a value");
  if (*p == ']') return fault_at_peek("trailing comma");
  has = true;
  return std::nullopt;
}

// After the members a caller chose to read, only the closing brace may follow. A comma here means
// members were left unread past a trailing comma.
MaybeFault Reader::end_object() {
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing an object");
  if (*p == '}') {
    ++i_;
    return std::nullopt;
  }
  if (*p == ',') return fault_at_peek("trailing comma");
  return fault_at_peek("trailing characters");
}

// A comma is consumed before deciding the message: ",]" is a trailing comma, and ", x" is trailing
// characters; both point at the byte after the comma.
MaybeFault Reader::end_array() {
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing a list");
  if (*p == ']') {
    ++i_;
    return std::nullopt;
  }
  if (*p == ',') {
    ++i_;
    auto q = peek_token();
    return fault_at_peek(q && *q == ']' ? "trailing comma" : "trailing characters");
  }
  return fault_at_peek("trailing characters");
}

// Consumes trailing white space; any other byte is a fault.
MaybeFault Reader::end_of_text() {
  if (peek_token()) return fault_at_peek("trailing characters");
  return std::nullopt;
}

// Recurses through nested items and wipes every key, so an Object's keys and nested strings are
// covered too.
void wipe_value(Value& v) {
  wipe(v.str);
  for (Value& item : v.items) wipe_value(item);
  for (std::string& key : v.keys) wipe(key);
}

// A value left half-read by a fault is wiped before it is dropped.
MaybeFault Reader::read_value(Value& out) {
  MaybeFault fault = read_value_parts(out);
  if (fault) wipe_value(out);
  return fault;
}

// `out` is reset first, so a reused `Value` keeps nothing from its previous contents.
MaybeFault Reader::read_value_parts(Value& out) {
  out = Value{};
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing a value");
  switch (*p) {
    case 'n':
      ++i_;
      out.type = Value::Type::Null;
      // The type is set before the remaining letters are checked; on a mismatch, `read_value`
      // still wipes `out`.
      return parse_ident("ull");
    case 't':
      ++i_;
      out.type = Value::Type::Bool;
      out.boolean = true;
      return parse_ident("rue");
    case 'f':
      ++i_;
      out.type = Value::Type::Bool;
      return parse_ident("alse");
    case '-':
      ++i_;
      // `i_ - 1` puts the '-' in the text given to `strtod`.
      return parse_number(false, out, i_ - 1);
    case '"':
      ++i_;
      out.type = Value::Type::String;
      return parse_string(out.str);
    case '[': {
      if (auto f = enter_container()) return f;
      out.type = Value::Type::Array;
      bool first = true;
      for (;;) {
        bool has = false;
        if (auto f = next_element(first, has)) return f;
        if (!has) break;
        Value item;
        if (auto f = read_value(item)) return f;
        // An item is appended only after it was fully read.
        out.items.push_back(std::move(item));
      }
      // The depth is released before the bracket is consumed by `end_array`, which here always
      // finds ']' because the loop ended on it.
      leave_container();
      return end_array();
    }
    case '{': {
      if (auto f = enter_container()) return f;
      out.type = Value::Type::Object;
      bool first = true;
      for (;;) {
        bool has = false;
        std::string key;
        if (auto f = next_key(first, has, key)) return f;
        if (!has) break;
        if (auto f = colon()) return f;
        Value member;
        if (auto f = read_value(member)) return f;
        // Key and value are appended together, keeping `keys` parallel to `items`.
        out.keys.push_back(std::move(key));
        out.items.push_back(std::move(member));
      }
      leave_container();
      return end_object();
    }
    default:
      // The first digit is not yet consumed, so `start` is the cursor itself.
      if (is_digit(*p)) return parse_number(true, out, i_);
      return fault_at_peek("expected value");
  }
}

// Arrays and objects are named without being read, so the fault sits before the bracket. Scalars
// are read in full, so the message can show the value, and the fault is placed after it. For an
// input `12`, this gives "invalid type: integer `12`, expected …". If reading the scalar fails,
// that fault is returned instead.
Fault Reader::invalid_type_at_peek(NullName null_name, std::string_view expected) {
  Value v;
  // A 0 at end of text matches no case below and becomes "expected value".
  unsigned char c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0;
  if (c == '[') {
    v.type = Value::Type::Array;  // not consumed: the fault sits before it
  } else if (c == '{') {
    v.type = Value::Type::Object;
  } else if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_digit(c)) {
    if (auto f = read_value(v)) return *f;
  } else {
    return fault_at_peek("expected value");
  }
  return fault_here(invalid_type(v, null_name, expected));
}

// A quote is consumed and the string is parsed into `out`; anything else is read as far as needed
// to name its type.
MaybeFault Reader::read_string_value(std::string& out, NullName null_name, std::string_view expected) {
  auto p = peek_token();
  if (!p) return fault_at_peek("EOF while parsing a value");
  if (*p == '"') {
    ++i_;
    return parse_string(out);
  }
  return invalid_type_at_peek(null_name, expected);
}

}  // namespace vorn::json
