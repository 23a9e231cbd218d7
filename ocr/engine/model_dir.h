// Loading the networks of a models directory at start-up: the one place
// that knows the directory's file names and the order in which they are
// loaded and checked. That order decides which failure is reported when
// several things are wrong:
//   1. det.onnx                         the detector (RunMode::Solo)
//   2. rec.onnx, rec.dict.txt, check    the recogniser "rec" (load_recognizer)
//   3. the detector's warm-up plan      DET_WARMUP_SIDE square
//   4. rec-ko.*, as in 2                only when rec-ko.onnx exists
// Whatever is loaded is left with no plan cached.
//
// Threading: start-up only, on the request thread (it builds plans).
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "ocr/engine/engine.h"

namespace vorn::ocr {

// Side of the square input the detector is planned for once at start-up, so
// that a network it cannot plan fails there rather than at the first page.
inline constexpr std::uint64_t DET_WARMUP_SIDE = 32;

// `dir` joined with `file` by one slash (none added when `dir` ends in one).
std::string join_path(const std::string& dir, const std::string& file);

// The recogniser named `stem` in `dir`: the network {stem}.onnx loaded as a
// model named `stem` (RunMode::Concurrent), the dictionary {stem}.dict.txt
// read, and the two checked against each other (build_vocab under the name
// `stem`). Its warm-up plan is dropped again.
// Fails with the first failure in that order, its text unchanged: the
// texts of Model::load, then load_dictionary, then build_vocab.
Result<Recognizer> load_recognizer(const std::string& dir, const std::string& stem);

// Every network of `dir` in the order above, as an Engine with the default
// EngineConfig; its Korean recogniser is present exactly when
// {dir}/rec-ko.onnx exists (as any kind of entry).
// Fails with the first failure in that order, its text unchanged; the
// detector's warm-up fails with "det 热身失败：{}" (the plan error).
Result<Engine> load_engine(const std::string& dir);

}  // namespace vorn::ocr
