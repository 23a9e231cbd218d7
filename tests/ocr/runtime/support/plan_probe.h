// What the runtime's and the engine's tests look at beyond model.h: a
// model's plan cache, how a plan was built, and a run's outputs copied out.
// The cache and plan settings come through the runtime's internal header.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "ocr/runtime/model.h"
#include "ocr/runtime/model_internal.h"

namespace vorn::test {

using ocr::internal::CachedPlan;
using ocr::internal::plan_input_dims;
using ocr::internal::plan_mode;

// The plan cache of `model`, least recently used first; valid until the
// model's next plan_for or clear_plans.
const std::vector<CachedPlan>& plans(const ocr::Model& model);
std::uint64_t plan_capacity(const ocr::Model& model);
bool builds_from_optimised(const ocr::Model& model);

// One output of a run, copied out of the runtime.
struct OutputTensor {
  std::vector<std::uint64_t> shape;  // outermost first
  std::vector<float> data;           // row-major
};

// run_plan, then every output through RunOutputs::views and copied: the
// run's or the first failing output's text, unchanged.
Result<std::vector<OutputTensor>> run_copied(const ocr::Plan& plan, std::span<const float> input, std::uint64_t h,
                                             std::uint64_t w);

}  // namespace vorn::test
