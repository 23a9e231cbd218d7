// Result values: an output or the exact error text that reaches the host.
// Nothing in this project throws across a module boundary; failures travel
// as these small values.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vorn {

// The error side of a Result: the message text, passed up unchanged.
struct Err {
  std::string message;
};

inline Err err(std::string message) { return Err{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
  Err take_error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Err> v_;
};

// A Result without an output.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Err e) : failed_(true), message_(std::move(e.message)) {}
  static Status Ok() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { assert(failed_); return message_; }
  Err take_error() && { return Err{std::move(message_)}; }

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace vorn
