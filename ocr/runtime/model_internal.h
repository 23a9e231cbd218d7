// INTERNAL to the runtime library: not part of its face to the engine.
// What the tests (through tests/ocr/runtime/support/plan_probe.h) look at
// beyond model.h: a model's plan cache and how a plan was built.
// No product code includes this header; the engine and the service see
// plans only through plan_for and run_plan.
//
// Threading: as Model::plan_for: request thread only, with the Model not
// changing meanwhile. A CachedPlan list is valid until the next plan_for or
// clear_plans.
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/runtime/model.h"

namespace vorn::ocr::internal {

inline constexpr std::uint64_t PLAN_CACHE_CAPACITY = 2;

// One entry of a model's plan cache.
struct CachedPlan {
  std::uint64_t h = 0;
  std::uint64_t w = 0;
  PlanRef plan;
};

// Reads a Model's private state; defined in model.cpp.
struct ModelAccess {
  // The plan cache, least recently used first.
  static const std::vector<CachedPlan>& plans(const Model& model);
  // How many plans the cache keeps.
  static std::uint64_t plan_capacity(const Model& model);
  // True once a build has optimised the network with h and w symbolic, so
  // that every later plan is built from that copy.
  static bool builds_from_optimised(const Model& model);
};

// How the plan's runs share the cores.
RunMode plan_mode(const Plan& plan);

// Input 0 as the plan's session declares it, outermost first; -1 stands for
// a symbolic dimension. Empty when the runtime cannot tell.
std::vector<std::int64_t> plan_input_dims(const Plan& plan);

}  // namespace vorn::ocr::internal
