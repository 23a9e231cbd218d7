/*
 * Keeps one decode's running byte sum under its limit and records the refusal text of the first
 * failed charge.
 */
#include "ocr/image/budget.h"

#include "common/text.h"
#include "ocr/messages.h"

namespace vorn::ocr::decode {

std::string budget_refusal(std::uint64_t bytes, std::uint64_t limit) {
  return fill(msg::DECODE_OVER_BUDGET, bytes, limit);
}

bool Budget::charge(std::uint64_t bytes) {
  // Comparing with the headroom instead of used_ + bytes cannot overflow, since used_ only grows
  // through this check.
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
