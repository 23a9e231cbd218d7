// Property-list values in the place of CFDictionary / CFArray / CFString /
// CFBoolean, and NSUUID's string form: what the process-tap module needs to
// describe an aggregate device. Plain values: they own their contents and
// free them with their scope, so no release calls exist.
//
// Threading: values are not shared; `new_uuid_string` may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::platform::cf {

struct Value;
struct Entry;
using Array = std::vector<Value>;
// Keys keep their insertion order; a key appears at most once.
using Dictionary = std::vector<Entry>;

struct Value {
  std::variant<bool, std::string, Array, Dictionary> data;

  Value(bool b) : data(b) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Dictionary d) : data(std::move(d)) {}

  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Dictionary* as_dictionary() const { return std::get_if<Dictionary>(&data); }
};

struct Entry {
  std::string key;
  Value value;
};

// The value stored under `key`, or null.
inline const Value* find(const Dictionary& dict, std::string_view key) {
  for (const Entry& e : dict)
    if (e.key == key) return &e.value;
  return nullptr;
}

// A fresh random (version 4) UUID in upper-case 8-4-4-4-12 form, as
// NSUUID's UUIDString gives it.
std::string new_uuid_string();

}  // namespace vorn::platform::cf
