// Compact JSON output of both programs' event lines.
//
// Keys are written in call order with no white space. Strings: quote and
// backslash escaped, 0x08/0x09/0x0A/0x0C/0x0D as \b \t \n \f \r, every other
// byte below 0x20 as \u00xx (lower-case hex); DEL and non-ASCII unchanged.
// 32-bit floats: shortest text that reads back as the same float, plain for
// decimal exponents -6..12 (integral values end in ".0"), else d[.ddd]e±x;
// non-finite values are written as null.
// Stateless functions plus a small Writer that tracks commas; not shared
// between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::json {

void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, std::uint64_t v);
void write_u128(std::string& out, unsigned __int128 v);
void write_bool(std::string& out, bool v);
void write_f32(std::string& out, float v);

// Shortest round-trip digits of a finite double in plain notation, with ".0"
// appended when the text has no point (1 -> "1.0", 1e20 -> "100000000000000000000.0").
std::string plain_f64(double v);

// Builds one compact JSON text into `out`; nesting is tracked so that
// commas land where they belong.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // Writes the key of the next member of the current object.
  Writer& key(std::string_view k);

  Writer& string(std::string_view s);
  Writer& u64(std::uint64_t v);
  Writer& u128(unsigned __int128 v);
  Writer& boolean(bool v);
  Writer& f32(float v);

 private:
  void before_value();

  std::string& out_;
  // One entry per open object/array: whether a member has been written.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

}  // namespace vorn::json
