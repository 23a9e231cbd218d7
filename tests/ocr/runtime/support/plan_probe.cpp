/*
 * Exposes a model's plan cache and plan settings through ocr::internal::ModelAccess, and runs a
 * plan with every output copied out. run_copied returns the first error, from run_plan or from
 * views, unchanged.
 */
#include "ocr/runtime/support/plan_probe.h"

#include <utility>

namespace vorn::test {

const std::vector<CachedPlan>& plans(const ocr::Model& model) { return ocr::internal::ModelAccess::plans(model); }

std::uint64_t plan_capacity(const ocr::Model& model) { return ocr::internal::ModelAccess::plan_capacity(model); }

bool builds_from_optimised(const ocr::Model& model) {
  return ocr::internal::ModelAccess::builds_from_optimised(model);
}

Result<std::vector<OutputTensor>> run_copied(const ocr::Plan& plan, std::span<const float> input, std::uint64_t h,
                                             std::uint64_t w) {
  auto run = ocr::run_plan(plan, input, h, w);
  if (!run) return std::move(run).take_error();
  auto views = run->views();
  if (!views) return std::move(views).take_error();
  std::vector<OutputTensor> outputs;
  for (ocr::OutputView& view : *views) {
    // The shape is moved out of the view, while data is copied element by element into an owned
    // vector.
    outputs.push_back(OutputTensor{std::move(view.shape), std::vector<float>(view.data.begin(), view.data.end())});
  }
  return outputs;
}

}  // namespace vorn::test
