// The start-up check of a recognition network against its dictionary: one
// warm-up run on a blank input tells the network's class count, and with it
// whether the network carries an extra space class.
//
// Threading: start-up only, on the request thread (it builds a plan).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/engine/dict.h"
#include "ocr/runtime/model.h"

namespace vorn::ocr {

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
