// Message templates: "{}" places filled in order with plain decimal numbers
// and texts, the way every error and warning text of both programs is built.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorn {

namespace detail {
inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
void append_arg(std::string& out, T v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
inline void append_arg(std::string& out, unsigned __int128 v) {
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, buf + sizeof buf);
}

inline void fill_into(std::string& out, std::string_view tmpl) { out.append(tmpl); }
template <class A, class... Rest>
void fill_into(std::string& out, std::string_view tmpl, const A& a, const Rest&... rest) {
  auto at = tmpl.find("{}");
  if (at == std::string_view::npos) {
    out.append(tmpl);
    return;
  }
  out.append(tmpl.substr(0, at));
  append_arg(out, a);
  fill_into(out, tmpl.substr(at + 2), rest...);
}
}  // namespace detail

// fill("{} 在 {}×{} 上构建计划失败：{}", "det", 32, 32, why)
template <class... Args>
std::string fill(std::string_view tmpl, const Args&... args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * sizeof...(Args));
  detail::fill_into(out, tmpl, args...);
  return out;
}

}  // namespace vorn
