/*
 * Checks a recogniser against its dictionary by running it once on an all-zero 3 x REC_HEIGHT x
 * REC_WARMUP_WIDTH input and reading the last dimension of each output shaped [1, T, C]. A C one
 * or two past the dictionary length accepts the pair, and make_vocab appends a space entry in the
 * second case.
 */
#include "ocr/engine/vocab.h"

#include <utility>

#include "common/text.h"
#include "ocr/engine/rec_input.h"
#include "ocr/messages.h"
#include "ocr/runtime/tensor.h"

namespace vorn::ocr {

Vocab make_vocab(std::vector<std::string> dictionary, bool has_space) {
  Vocab v;
  // Read before the move below, which leaves dictionary in an unspecified state.
  v.base_len = dictionary.size();
  v.has_space = has_space;
  v.entries = std::move(dictionary);
  if (has_space) v.entries.emplace_back(" ");
  return v;
}

Result<Vocab> build_vocab(Model& model, std::vector<std::string> dictionary, const std::string& name) {
  auto plan = model.plan_for(REC_HEIGHT, REC_WARMUP_WIDTH);
  if (!plan) return err(fill(msg::REC_WARMUP_FAILED, name, plan.error()));

  std::vector<std::uint64_t> candidates;
  {
    const std::vector<float> zeros(std::size_t{3} * REC_HEIGHT * REC_WARMUP_WIDTH, 0.0f);
    // Every output must be a dense f32 tensor, as every recognition run
    // checks them; only their shapes matter here.
    auto run = run_plan(**plan, zeros, REC_HEIGHT, REC_WARMUP_WIDTH);
    if (!run) return err(fill(msg::REC_WARMUP_RUN_FAILED, name, run.error()));
    auto outputs = run->views();
    if (!outputs) return err(fill(msg::REC_WARMUP_RUN_FAILED, name, outputs.error()));
    for (const OutputView& out : *outputs) {
      if (out.shape.size() == 3 && out.shape[0] == 1) candidates.push_back(out.shape[2]);
    }
  }

  const std::uint64_t base = dictionary.size();
  for (std::uint64_t classes : candidates) {
    // With 95 entries, C = 96 is blank plus dictionary and C = 97 adds a space as class 96; the
    // first matching output wins.
    if (classes == base + 1 || classes == base + 2) {
      return make_vocab(std::move(dictionary), classes == base + 2);
    }
  }
  return err(fill(msg::VOCAB_MISMATCH, name, dims_text(candidates), base,
                  base + 1, base + 2));
}

}  // namespace vorn::ocr
