// One loaded ONNX network, its cache of runnable plans, and running a plan.
//
// The runtime library's face to the engine: its callers see plain C++ types
// only, while ONNX Runtime and protobuf stay inside. A Model keeps the
// network file parsed once and never changes it; a plan is a runtime session
// for a copy whose input 0 is redeclared as float [d0, 3, h, w] for one exact
// size.
// The runtime's graph optimisation comes out the same for every h and w, so
// the first build optimises the network once with h and w symbolic and keeps
// that copy; each plan then only fixes h and w on it (about three times
// cheaper, outputs bit-identical). The plans built from that copy share its
// weights and their packed forms (shared_weights.h), so a further plan costs
// about 2 MB instead of 12. Each model keeps its two most recently used
// plans.
//
// Threading: Model::load, plan_for and clear_plans need exclusive access to
// the Model and run on the request thread only. A plan is immutable (but
// for which of a Paired plan's sessions are taken) and shared by reference
// count; run_plan and the RunOutputs it gives may be used concurrently on
// one plan from any number of threads, each run with its own run state (a
// Solo plan's runs are best one at a time: each spreads over its own pool
// of threads). Nothing here writes to standard error: runtime logging is
// dropped. No runtime or protobuf type appears in this header: the parsed
// network, the plan cache and the optimised copy are the Model's private
// State, defined in model.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/runtime/tensor.h"

namespace vorn::ocr {

namespace internal {
struct ModelAccess;
}

// A runtime session for one input size. Opaque and immutable once built.
struct Plan;
using PlanRef = std::shared_ptr<const Plan>;

// How a network's runs share the cores.
enum class RunMode {
  // Many runs at once on the work pool's threads: each run stays on its
  // calling thread (recognisers).
  Concurrent,
  // Several runs at once, each on two cores: its calling thread and a
  // helper thread. The plan holds the sessions asked for (at most one per
  // pair of cores), each with its one helper, and a run takes a session no
  // other run is using; runs beyond that many share the first session and
  // its helper. A line then finishes in about half the time while it holds
  // the memory of one run: for lines of which fewer can run at once than
  // there are cores.
  Paired,
  // One run at a time: each run spreads over the runtime's own pool, one
  // thread per core, whose threads sleep instead of spinning between runs so
  // they do not compete with the work pool afterwards (detector).
  Solo,
};

// The most sessions a Paired plan holds: as many pairs of cores as the
// machine has.
std::size_t paired_sessions();

class Model {
 public:
  // Reads and parses the network file once. Builds no plan and analyses
  // nothing, so a network that parses but cannot be analysed fails only at
  // its first plan_for. Tensor data stored beside the file resolves relative
  // to the file's directory.
  // Fails with "加载 {}（{}）失败：{}" (name, path with invalid UTF-8 shown
  // as U+FFFD, reason) for an unreadable file, bytes that are not an ONNX
  // protobuf, or a model without a graph.
  static Result<Model> load(const std::string& path, std::string name,
                            RunMode mode = RunMode::Concurrent);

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
  // With `pairs` > 0 the plan runs Paired, whatever the model's mode, with
  // min(pairs, paired_sessions()) sessions; a cached plan of that size is
  // taken only when it runs the same way with at least that many, and is
  // otherwise rebuilt in its place.
  Result<PlanRef> plan_for(std::uint64_t h, std::uint64_t w, std::size_t pairs = 0);

  // Drops every cached plan; plans still held by callers stay valid.
  void clear_plans();

  // The name given to load, as every message of this model quotes it.
  const std::string& name() const;

 private:
  // model_internal.h: what the runtime's tests look at (the plan cache).
  friend struct internal::ModelAccess;
  struct State;
  explicit Model(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Hands the memory of released plans back to the system: the runtime's
// shared arena, which never shrinks, is replaced by an empty one (the old
// one goes with the last plan still held), and the C heap is trimmed.
// Request thread, between requests; later plans work as before.
void release_plan_memory();

// Sets the C heap up for a process that builds and drops plans on every
// varied page: buffers of 8 MiB and more are mapped on their own and go
// back to the system when freed, and the threads share two heaps instead
// of one each. Otherwise freed plan builds, pictures and tensors stay spread
// over up to one heap per thread. What a request frees at the top of a heap
// stays there for the next request. Call first thing in main, before any
// thread starts.
void configure_process_heap();

// The outputs of one run, held where the runtime left them: nothing is
// copied or converted until a caller reads it, and only what it reads is
// checked. Move-only; any thread may read it once the run has returned.
class RunOutputs {
 public:
  RunOutputs(RunOutputs&&) noexcept;
  RunOutputs& operator=(RunOutputs&&) noexcept;
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;
  ~RunOutputs();

  // How many outputs the network declares; 0 for a network without any.
  std::size_t size() const;

  // Output i (precondition: i < size()) in place, its shape outermost first.
  // The view lives as long as this RunOutputs. Checks output i only.
  // Fails with "输出不是连续布局：{}" when the output is not a dense tensor,
  // else "输出不是 f32：{}" (naming the actual element type) when its
  // elements are not 32-bit floats.
  Result<OutputView> view(std::size_t i) const;

  // Every output in place, in the network's declared order, each through
  // the checks of view: the first failing output's text, unchanged.
  Result<std::vector<OutputView>> views() const;

 private:
  friend Result<RunOutputs> run_plan(const Plan&, std::span<const float>, std::uint64_t, std::uint64_t);
  struct Values;
  explicit RunOutputs(std::unique_ptr<Values> values);
  std::unique_ptr<Values> values_;
};

// Runs the plan once on `input` (three planes of h rows of w floats, kept by
// the caller and only read, in place) as a [1, 3, h, w] tensor; a symbolic
// batch dimension is 1. The outputs stay where the runtime put them; read
// them through RunOutputs, copying only what is needed.
// Fails with "输入张量长度 {} 与 3×{}×{} 不符" (length, h, w), "构造输入张量失败：{}"
// or "推理失败：{}" (the runtime's message).
Result<RunOutputs> run_plan(const Plan& plan, std::span<const float> input, std::uint64_t h,
                            std::uint64_t w);

}  // namespace vorn::ocr
