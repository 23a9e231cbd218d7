/*
 * Turns an errno value into the text of its generic-category error message.
 */
#include "common/errno_text.h"

#include <system_error>

namespace vorn {

std::string describe_errno(int errnum) {
  return std::error_code(errnum, std::generic_category()).message();
}

}  // namespace vorn
