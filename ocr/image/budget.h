// The memory of one decode. Every buffer that is alive at the same time,
// ours and the codec libraries', is charged here, so that the sum, not each
// buffer alone, stays under DECODE_BUDGET_BYTES: the service's peak memory is
// then bounded for any input file.
//
// Threading: one Budget per decode, used by that decode's thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::ocr::decode {

// What all buffers of one decode may hold at once. With the service's own
// footprint it keeps the process under 1 GiB.
inline constexpr std::uint64_t DECODE_BUDGET_BYTES = 768ull << 20;  // 768 MiB

class Budget {
 public:
  explicit Budget(std::uint64_t limit = DECODE_BUDGET_BYTES) : limit_(limit) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Adds `bytes` to the live sum. When the sum would pass the limit nothing
  // is added, the refusal text is kept (the first one only) and false comes
  // back.
  bool charge(std::uint64_t bytes);
  // Gives back what an earlier charge took.
  void release(std::uint64_t bytes);

  std::uint64_t used() const { return used_; }
  std::uint64_t remaining() const { return limit_ - used_; }
  // Empty until a charge failed; then why.
  const std::string& refusal() const { return refusal_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::string refusal_;
};

// The refusal text for a decode that needs `bytes` at once under `limit`.
std::string budget_refusal(std::uint64_t bytes, std::uint64_t limit);

// A charge held for the lifetime of a buffer. ok() is false when the budget
// refused it; then nothing is held.
class Charge {
 public:
  Charge(Budget& budget, std::uint64_t bytes)
      : budget_(budget), ok_(budget.charge(bytes)), bytes_(ok_ ? bytes : 0) {}
  ~Charge() { budget_.release(bytes_); }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  bool ok() const { return ok_; }

 private:
  Budget& budget_;
  bool ok_;
  std::uint64_t bytes_;
};

}  // namespace vorn::ocr::decode
