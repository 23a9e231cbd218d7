// The system's description of an errno value ("No such file or directory"),
// the same text on every thread.
#pragma once

#include <string>

namespace vorn {

std::string describe_errno(int errnum);

}  // namespace vorn
