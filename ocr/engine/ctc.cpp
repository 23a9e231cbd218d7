/*
 * Selects the recogniser's CTC score output and decodes it greedily into one line's text and
 * confidence. The caller picks the output with pick_ctc_output, then passes its data, steps and
 * classes to ctc_greedy_decode with the vocabulary entries, where entry k - 1 names class k.
 */
#include "ocr/engine/ctc.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "common/text.h"
#include "ocr/messages.h"

namespace vorn::ocr {

Result<CtcOutput> pick_ctc_output(const std::vector<OutputView>& outputs,
                                  std::uint64_t classes, const std::string& model) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& s = outputs[i].shape;
    if (s.size() == 3 && s[0] == 1 && s[2] == classes) return CtcOutput{i, s[1], classes};
  }
  std::string shapes;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i != 0) shapes += " / ";
    shapes += dims_text(outputs[i].shape);
  }
  return err(fill(msg::CTC_OUTPUT_MISSING, model, classes, shapes));
}

LineText ctc_greedy_decode(std::span<const float> scores, std::uint64_t steps, std::uint64_t classes,
                           const std::vector<std::string>& entries) {
  assert(scores.size() == steps * classes);
  // Never read past the matrix, even if a caller breaks the precondition.
  if (classes != 0) steps = std::min<std::uint64_t>(steps, scores.size() / classes);

  LineText out;
  float sum = 0.0f;
  std::uint64_t count = 0;
  std::uint64_t prev = 0;
  bool repeat = false;
  for (std::uint64_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    float best = -std::numeric_limits<float>::infinity();
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < classes; ++j) {
      if (row[j] > best) {  // false for NaN; the first maximum stays
        best = row[j];
        k = j;
      }
    }
    // Class 0 is the blank: nothing is emitted, and the next non-blank class counts as new even if
    // it equals prev.
    if (k == 0) {
      repeat = false;
      continue;
    }
    // Best classes 3, 3, 0, 3 over four steps emit entry 2 twice, because the blank breaks the
    // repeat.
    if (repeat && k == prev) continue;
    // A class past the entries emits nothing and adds no confidence, yet still becomes prev, so
    // its own repeat is skipped.
    if (k - 1 < entries.size()) {
      out.text += entries[k - 1];
      sum += best;
      ++count;
    }
    prev = k;
    repeat = true;
  }
  out.confidence = count > 0 ? sum / static_cast<float>(count) : 0.0f;
  return out;
}

}  // namespace vorn::ocr
