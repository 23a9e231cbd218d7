#include "ocr/image/budget.h"

#include "common/text.h"

namespace vorn::ocr::decode {

std::string budget_refusal(std::uint64_t bytes, std::uint64_t limit) {
  return fill("解码需要同时占用 {} 字节内存，超过上限 {} 字节", bytes, limit);
}

bool Budget::charge(std::uint64_t bytes) {
  if (bytes <= limit_ - used_) {
    used_ += bytes;
    return true;
  }
  if (refusal_.empty()) {
    const std::uint64_t want = bytes > UINT64_MAX - used_ ? UINT64_MAX : used_ + bytes;
    refusal_ = budget_refusal(want, limit_);
  }
  return false;
}

void Budget::release(std::uint64_t bytes) { used_ -= bytes <= used_ ? bytes : used_; }

}  // namespace vorn::ocr::decode
