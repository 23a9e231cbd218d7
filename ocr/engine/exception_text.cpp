#include "ocr/engine/exception_text.h"

#include <exception>
#include <new>

#include "common/text.h"
#include "common/utf8.h"

namespace vorn::ocr {

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::bad_alloc& e) {
    return fill("内存不足（{}）", utf8_lossy(e.what()));
  } catch (const std::exception& e) {
    return fill("内部错误：{}", utf8_lossy(e.what()));
  } catch (...) {
    return "内部错误：未知异常";
  }
}

}  // namespace vorn::ocr
