/*
 * Builds the error text a failed picture load should give, and checks that loading a picture fails
 * with exactly that text.
 */
#include "ocr/image/support/load_checks.h"

#include <gtest/gtest.h>

#include "ocr/image/image.h"

namespace vorn::test {

std::string failure(const std::string& path, const std::string& reason) { return "读图 " + path + " 失败：" + reason; }

void expect_failure(const std::string& path, const std::string& reason, const std::string& what) {
  auto got = ocr::load_rgb_image(path);
  // ASSERT stops here if loading succeeds, so error() is only read from a failed result.
  ASSERT_FALSE(got.ok()) << what << ": decoded";
  EXPECT_EQ(got.error(), failure(path, reason)) << what;
}

}  // namespace vorn::test
