/*
 * Produces compact JSON text. Free functions append strings, integers, booleans and floats to a
 * `std::string`, and `Writer` builds nested arrays and objects on its own buffer through chained
 * calls. `Writer` keeps a stack with one flag per open container recording whether it already has
 * a member, and uses it to place commas. A separate `after_key_` flag stops the value after a key
 * from getting a comma of its own. Callers must write `key` before each member value, and must
 * close every container they open, innermost first. Floats use the shortest digits that
 * round-trip. `write_f32` prints plain decimals for mid-range exponents and exponent form
 * otherwise, while `plain_f64` always prints plain decimals.
 */
#include "common/json_writer.h"

#include "common/text.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace vorn::json {

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the unescaped run not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t v) {
  // Twenty digits cover the largest 64-bit value.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_u128(std::string& out, unsigned __int128 v) { detail::append_arg(out, v); }

void write_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

namespace {

// Splits the shortest scientific form ("d.ddde±x") into its digits and the
// decimal exponent of the first digit.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// `to_chars` scientific output always has an exponent with a sign, such as "1.5e+03", which gives
// digits "15" and exponent 3. `from_chars` rejects a leading '+', so it is skipped.
Decimal split_scientific(const char* first, const char* last) {
  Decimal d;
  const char* p = first;
  for (; p != last && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  if (p != last) std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, last, d.exponent);
  return d;
}

// Three shapes. Digits "15" with exponent 3 pad to "1500.0". With exponent 0, the point goes
// inside to give "1.5". With exponent -3, zeros lead to give "0.0015".
void append_plain(std::string& out, const Decimal& d) {
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    if (n <= d.exponent + 1) {
      out.append(d.digits);
      out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
      out.append(".0");
    } else {
      out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
      out.push_back('.');
      out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits);
  }
}

}  // namespace

// Non-finite values become null. The sign comes from `signbit`, so -0.0f prints as "-0.0".
// Exponents from -6 to 12 print plainly; others print as digits with an exponent that has no
// leading zeros, so 1.5e-7f gives "1.5e-7".
void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  v = std::fabs(v);
  if (v == 0.0f) {
    out.append("0.0");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  assert(r.ec == std::errc());
  Decimal d = split_scientific(buf, r.ptr);
  if (d.exponent >= -6 && d.exponent <= 12) {
    append_plain(out, d);
    return;
  }
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  out.append(std::to_string(d.exponent < 0 ? -d.exponent : d.exponent));
}

// Always plain, however large or small: 1e20 gives "100000000000000000000.0".
std::string plain_f64(double v) {
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  v = std::fabs(v);
  if (v == 0.0) {
    out.append("0.0");
    return out;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  assert(r.ec == std::errc());
  append_plain(out, split_scientific(buf, r.ptr));
  return out;
}

// No comma is written right after a key, for a container's first member, or at top level, where
// the stack is empty.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) out_.push_back(',');
    has_member_.back() = true;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  // The new container starts with no members, so its first value gets no comma.
  has_member_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  assert(!has_member_.empty());
  has_member_.pop_back();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_member_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  assert(!has_member_.empty());
  has_member_.pop_back();
  out_.push_back(']');
  return *this;
}

// A key does its own comma handling, then sets `after_key_` so the value that follows skips it.
// The assert only checks that some container is open.
Writer& Writer::key(std::string_view k) {
  assert(!has_member_.empty());
  if (has_member_.back()) out_.push_back(',');
  has_member_.back() = true;
  write_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}

Writer& Writer::u64(std::uint64_t v) {
  before_value();
  write_u64(out_, v);
  return *this;
}

Writer& Writer::u128(unsigned __int128 v) {
  before_value();
  write_u128(out_, v);
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  write_bool(out_, v);
  return *this;
}

Writer& Writer::f32(float v) {
  before_value();
  write_f32(out_, v);
  return *this;
}

}  // namespace vorn::json
