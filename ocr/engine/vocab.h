// The vocabulary a recogniser reads its scores with: the dictionary's
// entries plus, when the network has the class for it, a space. A network
// and its dictionary are checked against each other once, at start-up, by
// one warm-up run on a blank input whose output tells the class count.
//
// Threading: build_vocab runs at start-up only, on the request thread (it
// builds a plan). A Vocab is never changed after it is built and may be read
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/runtime/model.h"

namespace vorn::ocr {

// Class 0 is the CTC blank; class k (1 <= k < classes()) emits entries[k - 1].
struct Vocab {
  // Dictionary entries in file order, then " " when has_space.
  std::vector<std::string> entries;
  // Number of dictionary entries (entries without the space), at least 1.
  std::uint64_t base_len = 0;
  // The network has one class beyond blank + dictionary, and it is the space.
  bool has_space = false;

  // V: the network's class count, blank included.
  std::uint64_t classes() const { return entries.size() + 1; }
};

// Builds a Vocab from a dictionary (taken over) once the network's class
// count has told whether it carries the extra space class.
// Precondition: dictionary is not empty.
Vocab make_vocab(std::vector<std::string> dictionary, bool has_space);

// Width of the warm-up input (its height is REC_HEIGHT).
inline constexpr std::uint32_t REC_WARMUP_WIDTH = 320;

// Runs `model` once on 3 x 48 x 320 zeros and takes, among the outputs
// shaped [1, T, C], the first C equal to base + 1 or base + 2 (base = the
// dictionary's length); base + 2 adds the space entry. The model's only
// change is its plan cache, which keeps the 48 x 320 plan.
// Fails with "{} 热身失败：{}" (name, plan error), "{} 热身推理失败：{}"
// (name, run error, or the first output that is not a dense f32 tensor), or
// "{} 的输出末维 {} 与词表 {} 条对不上（应为 {} 或 {}）" (name, candidates
// like [97, 40], base, base + 1, base + 2).
// Precondition: dictionary is not empty (load_dictionary guarantees it).
Result<Vocab> build_vocab(Model& model, std::vector<std::string> dictionary, const std::string& name);

}  // namespace vorn::ocr
