// Streaming JSON reader shared by both programs' input protocols.
//
// The hosts see this reader's fault texts and positions ("expected value at
// line 1 column 3"), so it reproduces one well-known reader's behaviour: the
// same faults, found in the order the text is read, at the same byte columns.
// Two position rules exist: a fault "here" is at the number of bytes
// consumed; a fault "at peek" is at the byte being looked at (consumed + 1,
// capped at the text's length). Columns are 1-based byte counts within the
// line; lines count line feeds.
//
// The reader is a pull parser: a protocol walks objects and arrays key by key
// and inspects each value as soon as it is read. Nesting is limited to 127
// levels; opening the 128th is "recursion limit exceeded".
// One Reader per text, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::json {

// A fault with its position, or without one (faults found after the text was
// read, which the protocols report bare).
struct Fault {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;

  // "message" or "message at line L column C".
  std::string text() const;
};

using MaybeFault = std::optional<Fault>;

// A fully read JSON value, kept for a protocol's second look.
struct Value {
  enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t u = 0;   // Unsigned
  std::int64_t i = 0;    // Signed (always negative)
  double f = 0.0;        // Float
  std::string str;       // String, unescaped UTF-8
  std::vector<Value> items;        // Array elements, or Object member values
  std::vector<std::string> keys;   // Object member keys, parallel to items
};

// wipe() on every string inside `v`: parsed input may carry secrets.
void wipe_value(Value& v);

// How an invalid-type fault names null: the OCR protocol says "null", the
// audio protocol "unit value".
enum class NullName { Null, UnitValue };

// "integer `1`", "floating point `1.5`", "string \"x\"", "boolean `true`",
// "map", "sequence", and null by `null_name`.
std::string describe(const Value& v, NullName null_name);

// "invalid type: {described}, expected {expected}".
std::string invalid_type(const Value& v, NullName null_name, std::string_view expected);

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips JSON white space and returns the next byte without consuming it.
  std::optional<unsigned char> peek_token();
  void eat() { ++i_; }

  // Faults at the two position rules, and positioning of a bare fault at the
  // current point (a bare fault that already has a position keeps it).
  Fault fault_here(std::string message) const;
  Fault fault_at_peek(std::string message) const;
  Fault position(Fault f) const;

  // Any value, with the nesting limit.
  MaybeFault read_value(Value& out);

  // A string value: after white space a '"' must follow, else the value is
  // read and reported as an invalid type against `expected`.
  MaybeFault read_string_value(std::string& out, NullName null_name, std::string_view expected);

  // Objects and arrays. enter_* expects the opening byte to be next (after
  // white space) and checks the nesting limit before consuming it.
  MaybeFault enter_container();
  void leave_container() { --depth_; }

  // Next key of an object; `has` is false at the closing brace, which is
  // left for end_object. Reads the key only, not the colon.
  MaybeFault next_key(bool& first, bool& has, std::string& key);
  // The colon between a key and its value.
  MaybeFault colon();
  // Next element of an array; `has` is false at the closing bracket.
  MaybeFault next_element(bool& first, bool& has);
  // The closing brace or bracket after the members a visitor read.
  MaybeFault end_object();
  MaybeFault end_array();

  // Only white space may follow the value.
  MaybeFault end_of_text();

  std::size_t offset() const { return i_; }

 private:
  Fault fault_at_index(std::string message, std::size_t index) const;
  MaybeFault parse_ident(std::string_view rest);
  MaybeFault parse_number(bool positive, Value& out, std::size_t start);
  MaybeFault parse_exponent_digits(bool& overflow);
  MaybeFault parse_string(std::string& out);  // after the opening quote
  MaybeFault parse_string_parts(std::string& out);
  MaybeFault read_value_parts(Value& out);
  MaybeFault parse_escape(std::string& out);
  MaybeFault decode_hex_escape(std::uint16_t& out);
  // A non-string where a string was expected: reads what it can of the
  // value and reports its type.
  Fault invalid_type_at_peek(NullName null_name, std::string_view expected);

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace vorn::json
