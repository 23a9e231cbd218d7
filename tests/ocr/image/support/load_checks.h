// What a test expects of a picture that must not load. Apart from
// image_files.h, which the fuzz seed writer builds without GoogleTest.
#pragma once

#include <string>

namespace vorn::test {

// The service's error for the picture at `path` that failed to load.
std::string failure(const std::string& path, const std::string& reason);

// Loads `path` and expects it to fail with `reason`; `what` names the case.
void expect_failure(const std::string& path, const std::string& reason, const std::string& what);

}  // namespace vorn::test
