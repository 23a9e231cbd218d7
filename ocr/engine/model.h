// One loaded ONNX network, its cache of runnable plans, and running a plan.
//
// The only place that talks to ONNX Runtime. A Model keeps the network file
// parsed once and never changes it; a plan is a runtime session for a copy
// whose input 0 is redeclared as float [d0, 3, h, w] for one exact size.
// The runtime's graph optimisation comes out the same for every h and w, so
// the first build optimises the network once with h and w symbolic and keeps
// that copy; each plan then only fixes h and w on it (about three times
// cheaper, outputs bit-identical). The plans built from that copy share its
// weights and their packed forms (shared_weights.h), so a further plan costs
// about 2 MB instead of 12. Each model keeps its two most recently used
// plans.
//
// Threading: Model::load, plan_for and clear_plans need exclusive access to
// the Model and run on the request thread only. A plan is immutable and
// shared by reference count; run_plan, run_plan_values, output_f32 and
// output_views may run concurrently on one plan from any number of threads,
// each run with its own run state (a Solo plan's runs are best one at a
// time: each spreads over all cores). Nothing here writes to standard error: runtime logging is
// dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "common/result.h"
#include "ocr/engine/tensor.h"

namespace onnx {
class ModelProto;
}

namespace vorn::ocr {

inline constexpr std::uint64_t PLAN_CACHE_CAPACITY = 2;

// A runtime session for one input size. Opaque and immutable once built.
struct Plan;
struct SharedWeights;

// The network optimised once with h and w symbolic, serialised; its weights
// held apart and shared by every plan built from it, when they could be.
struct OptimisedNet {
  std::string graph;
  std::shared_ptr<const SharedWeights> weights;  // null: the weights are inside `graph`
};
using PlanRef = std::shared_ptr<const Plan>;

// How a network's runs share the cores.
enum class RunMode {
  // Many runs at once on the work pool's threads: each run stays on its
  // calling thread (recognisers).
  Concurrent,
  // One run at a time: each run spreads over the runtime's own pool, one
  // thread per core, whose threads sleep instead of spinning between runs so
  // they do not compete with the work pool afterwards (detector).
  Solo,
};

struct CachedPlan {
  std::uint64_t h = 0;
  std::uint64_t w = 0;
  PlanRef plan;
};

class Model {
 public:
  // Reads and parses the network file once. Builds no plan and analyses
  // nothing, so a network that parses but cannot be analysed fails only at
  // its first plan_for. Tensor data stored beside the file resolves relative
  // to the file's directory.
  // Plans for inputs at least `solo_width` wide (0: none) run Solo whatever
  // `mode` says.
  // Fails with "加载 {}（{}）失败：{}" (name, path with invalid UTF-8 shown
  // as U+FFFD, reason) for an unreadable file, bytes that are not an ONNX
  // protobuf, or a model without a graph.
  static Result<Model> load(const std::string& path, std::string name,
                            RunMode mode = RunMode::Concurrent, std::uint64_t solo_width = 0);

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();

  // A shared reference to the plan for input height h and width w. A cache
  // hit builds nothing and makes the entry the most recently used. A miss
  // builds for input 0 as float [d0, 3, h, w] (d0: input 0's declared first
  // dimension, a number or a symbol, else 1), then evicts the least recently
  // used entry if the cache is full and appends the new one. The first miss
  // also optimises the network once; should that copy not take a size, the
  // plan is optimised for that size on its own, so a size the network
  // cannot take fails here with the runtime's report for it.
  // Fails with "{} 在 {}×{} 上构建计划失败：{}" (name, h, w, the runtime's
  // detailed report); the cache is then exactly as before.
  Result<PlanRef> plan_for(std::uint64_t h, std::uint64_t w);

  // Drops every cached plan; plans still held by callers stay valid.
  void clear_plans();

  const std::string& name() const { return name_; }
  // Least recently used first.
  const std::vector<CachedPlan>& plans() const { return plans_; }
  std::uint64_t plan_capacity() const { return plan_capacity_; }
  // True once a build has optimised the network with h and w symbolic, so
  // that every later plan is built from that copy.
  bool builds_from_optimised() const { return optimised_.has_value(); }

 private:
  Model() = default;

  // Constant after load.
  std::unique_ptr<const onnx::ModelProto> net_;
  std::string name_;
  std::string dir_;  // where tensor data stored beside the file lives
  RunMode mode_ = RunMode::Concurrent;
  std::uint64_t solo_width_ = 0;
  std::uint64_t plan_capacity_ = PLAN_CACHE_CAPACITY;
  // Set by the first build: the network optimised once with h and w
  // symbolic; nothing when the runtime could not do that.
  bool optimised_tried_ = false;
  std::optional<OptimisedNet> optimised_;
  // The plan cache, least recently used first.
  std::vector<CachedPlan> plans_;
};

// Hands the memory of released plans back to the system: the runtime's
// shared arena, which never shrinks, is replaced by an empty one (the old
// one goes with the last plan still held), and the C heap is trimmed.
// Request thread, between requests; later plans work as before.
void release_plan_memory();

// Whether one run of the plan spreads over all cores (RunMode::Solo), so
// that its runs should go one at a time.
bool runs_solo(const Plan& plan);

// Input 0 as the plan's session declares it, outermost first; -1 stands for
// a symbolic dimension.
std::vector<std::int64_t> plan_input_dims(const Plan& plan);

// Runs the plan once on `input` (three planes of h rows of w floats, kept by
// the caller and only read, in place) as a [1, 3, h, w] tensor; a symbolic
// batch dimension is 1.
// Returns the output values in the network's declared order, unconverted.
// Fails with "输入张量长度 {} 与 3×{}×{} 不符" (length, h, w), "构造输入张量失败：{}"
// or "推理失败：{}" (the runtime's message).
Result<std::vector<Ort::Value>> run_plan_values(const Plan& plan, std::span<const float> input,
                                                std::uint64_t h, std::uint64_t w);

// run_plan_values, then every output through output_f32 in order; the first
// conversion error is returned unchanged.
Result<std::vector<OutputTensor>> run_plan(const Plan& plan, std::span<const float> input,
                                           std::uint64_t h, std::uint64_t w);

// A copy of one output's elements. Fails with "输出不是连续布局：{}" when the
// value is not a dense tensor, else with "输出不是 f32：{}" (naming the actual
// element type) when its elements are not 32-bit floats.
Result<std::vector<float>> output_f32(const Ort::Value& value);

// What run_plan gives, without copying: every output through the checks of
// output_f32 in order (the first failure's text unchanged), each seen where
// the runtime left it. The views live as long as `values`.
Result<std::vector<OutputView>> output_views(const std::vector<Ort::Value>& values);

// The dimensions of a dense tensor output, outermost first; empty for any
// other value.
std::vector<std::uint64_t> output_shape(const Ort::Value& value);

}  // namespace vorn::ocr
