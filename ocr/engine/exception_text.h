// The text of an exception that reached the edge of a request: library code
// (the standard containers, oneTBB, ONNX Runtime) reports running out of
// memory and its own faults by throwing, and one request must not end the
// service.
//
// Threading: any thread.
#pragma once

#include <string>

namespace vorn::ocr {

// Call only inside a catch block: the text for the exception being handled,
// "内存不足（{}）" for std::bad_alloc (with its what()), "内部错误：{}" for
// any other std::exception, "内部错误：未知异常" for anything else. Always
// valid UTF-8.
std::string current_exception_text();

}  // namespace vorn::ocr
