/*
 * Rethrows the exception being handled and matches it against std::bad_alloc first, because that
 * type also derives from std::exception.
 */
#include "ocr/engine/exception_text.h"

#include <exception>
#include <new>

#include "common/text.h"
#include "common/utf8.h"
#include "ocr/messages.h"

namespace vorn::ocr {

std::string current_exception_text() {
  try {
    // Rethrowing with no exception active calls std::terminate.
    throw;
  } catch (const std::bad_alloc& e) {
    return fill(msg::OUT_OF_MEMORY, utf8_lossy(e.what()));
  } catch (const std::exception& e) {
    return fill(msg::INTERNAL_ERROR, utf8_lossy(e.what()));
  } catch (...) {
    return msg::INTERNAL_ERROR_UNKNOWN;
  }
}

}  // namespace vorn::ocr
