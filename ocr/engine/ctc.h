// CTC output selection and greedy decoding of one recognised line.
//
// Threading: pure functions without state; called concurrently from the work
// pool for different crops, sharing only the read-only vocabulary entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/engine/lines.h"
#include "ocr/runtime/tensor.h"

namespace vorn::ocr {

// The chosen CTC output: its position among the outputs and its [1, T, V].
struct CtcOutput {
  std::size_t index = 0;
  std::uint64_t steps = 0;    // T, possibly 0
  std::uint64_t classes = 0;  // V
};

// Picks the first output shaped exactly [1, T, classes]. Fails with
// "{} 的输出里没有 [1, T, {}] 形状的 CTC 张量；实得 {}" (`model`, the
// recogniser's name, classes, every output's shape joined by " / ") when
// none is.
Result<CtcOutput> pick_ctc_output(const std::vector<OutputView>& outputs,
                                  std::uint64_t classes, const std::string& model);

// Greedy CTC over a step-major T x V score matrix: per step the first
// strictly greatest score wins (NaN never does; nothing beats -inf, so such a
// step is blank), blanks reset the repeat, an unbroken repeat is skipped, and
// class k appends entries[k - 1] when that entry exists. The confidence is
// the mean of the emitted steps' maxima, 0.0 when nothing was emitted. Scores
// are used as given (no softmax).
// Precondition: scores.size() == steps * classes.
LineText ctc_greedy_decode(std::span<const float> scores, std::uint64_t steps, std::uint64_t classes,
                           const std::vector<std::string>& entries);

}  // namespace vorn::ocr
