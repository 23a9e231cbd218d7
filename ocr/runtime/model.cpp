#include "ocr/runtime/model.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <optional>
#include <thread>
#include <utility>

#include <onnx/onnx_pb.h>

#include "common/read_file.h"
#include "common/text.h"
#include "common/utf8.h"
#include "ocr/messages.h"
#include "ocr/runtime/memory_file.h"
#include "ocr/runtime/model_internal.h"
#include "ocr/runtime/runtime_env.h"
#include "ocr/runtime/shared_weights.h"

namespace vorn::ocr {

struct Plan {
  // ONNX Runtime documents concurrent Run calls on one session as safe, but
  // its C++ wrapper declares Run non-const; the sessions are never changed.
  // One session, or PAIRED_SESSIONS of a Paired plan, all alike.
  mutable std::vector<Ort::Session> sessions;
  // Paired: whether a run holds sessions[i].
  mutable std::unique_ptr<std::atomic<bool>[]> taken;
  std::string input_name;
  std::vector<std::string> output_names;  // declared order
  std::vector<const char*> output_name_ptrs;
  // The weights the sessions read in place, when they share them.
  std::shared_ptr<const SharedWeights> weights;
  RunMode mode = RunMode::Concurrent;
};

// The network optimised once with h and w symbolic, serialised; its weights
// held apart and shared by every plan built from it, when they could be.
struct OptimisedNet {
  std::string graph;
  std::shared_ptr<const SharedWeights> weights;  // null: the weights are inside `graph`
};

struct Model::State {
  // Constant after load.
  onnx::ModelProto net;
  std::string name;
  std::string dir;  // where tensor data stored beside the file lives
  RunMode mode = RunMode::Concurrent;
  // Set by the first build: the network optimised once with h and w
  // symbolic; nothing when the runtime could not do that.
  bool optimised_tried = false;
  std::optional<OptimisedNet> optimised;
  // The plan cache, least recently used first.
  std::vector<internal::CachedPlan> plans;
};

namespace {

// The runtime allows one environment per process and it owns the logging
// sink, so it is process-wide and created on first use. Every message goes
// to a sink that drops it: the service writes nothing to standard error,
// and its telemetry is off (runtime_env.h).
// It also holds the one memory arena that every plan allocates from, so a
// plan built for a request starts on memory that earlier plans warmed up.
struct RuntimeEnv {
  Ort::Env env = make_private_env("vorn");
  RuntimeEnv() { register_arena(); }

  void register_arena() {
    try {
      const auto cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
      // Powers-of-two growth from a first chunk of 32 MiB: every chunk is then
      // mapped on its own instead of mixed into the C heap, and untouched
      // pages of it cost nothing. Growing by exactly what is asked, splitting
      // chunks with less dead space and handing free chunks back after each
      // run all left the peak as it was or raised it.
      const Ort::ArenaCfg config(0, -1, 32 << 20, -1);
      env.CreateAndRegisterAllocator(cpu, config);
    } catch (const Ort::Exception&) {
      // Without the shared arena each session keeps its own.
    }
  }

  // The arena never shrinks; a fresh one replaces it for later plans, and
  // the old one goes with the last session that still holds it.
  void renew_arena() {
    try {
      env.UnregisterAllocator(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault));
    } catch (const Ort::Exception&) {
      return;  // none registered
    }
    register_arena();
  }
};

RuntimeEnv& runtime() {
  static RuntimeEnv env;
  return env;
}

Ort::Env& runtime_env() { return runtime().env; }

const char* error_code_name(OrtErrorCode code) {
  switch (code) {
    case ORT_OK: return "ORT_OK";
    case ORT_FAIL: return "ORT_FAIL";
    case ORT_INVALID_ARGUMENT: return "ORT_INVALID_ARGUMENT";
    case ORT_NO_SUCHFILE: return "ORT_NO_SUCHFILE";
    case ORT_NO_MODEL: return "ORT_NO_MODEL";
    case ORT_ENGINE_ERROR: return "ORT_ENGINE_ERROR";
    case ORT_RUNTIME_EXCEPTION: return "ORT_RUNTIME_EXCEPTION";
    case ORT_INVALID_PROTOBUF: return "ORT_INVALID_PROTOBUF";
    case ORT_MODEL_LOADED: return "ORT_MODEL_LOADED";
    case ORT_NOT_IMPLEMENTED: return "ORT_NOT_IMPLEMENTED";
    case ORT_INVALID_GRAPH: return "ORT_INVALID_GRAPH";
    case ORT_EP_FAIL: return "ORT_EP_FAIL";
    default: return "ORT_ERROR";
  }
}

// The runtime's full report: its error code, then its message.
std::string detailed(const Ort::Exception& e) {
  return fill("{}: {}", error_code_name(e.GetOrtErrorCode()), e.what());
}

// input 0 redeclared as float [d0, 3, h, w]; every other input unchanged.
void redeclare_input0(onnx::ModelProto& copy, std::uint64_t h, std::uint64_t w) {
  onnx::ValueInfoProto* input = copy.mutable_graph()->mutable_input(0);
  onnx::TensorShapeProto::Dimension d0;
  d0.set_dim_value(1);
  if (input->type().has_tensor_type() && input->type().tensor_type().has_shape() &&
      input->type().tensor_type().shape().dim_size() > 0) {
    const auto& first = input->type().tensor_type().shape().dim(0);
    const bool known = first.has_dim_value() || (first.has_dim_param() && !first.dim_param().empty());
    if (known) d0 = first;
  }
  onnx::TypeProto_Tensor* tensor = input->mutable_type()->mutable_tensor_type();
  tensor->set_elem_type(onnx::TensorProto::FLOAT);
  onnx::TensorShapeProto* shape = tensor->mutable_shape();
  shape->clear_dim();
  *shape->add_dim() = d0;
  shape->add_dim()->set_dim_value(3);
  shape->add_dim()->set_dim_value(static_cast<std::int64_t>(h));
  shape->add_dim()->set_dim_value(static_cast<std::int64_t>(w));
}

// The symbols that stand for h and w in a model's optimised network; a plan
// fixes them with free-dimension overrides.
constexpr const char* kPlanHeight = "vorn.plan.h";
constexpr const char* kPlanWidth = "vorn.plan.w";

// input 0 redeclared as float [d0, 3, h, w] with h and w as the symbols above.
void redeclare_input0_symbolic(onnx::ModelProto& copy) {
  redeclare_input0(copy, 1, 1);
  onnx::TensorShapeProto* shape =
      copy.mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
  shape->mutable_dim(2)->set_dim_param(kPlanHeight);
  shape->mutable_dim(3)->set_dim_param(kPlanWidth);
}

Ort::SessionOptions session_options(RunMode mode, const std::string& dir, GraphOptimizationLevel level) {
  Ort::SessionOptions options;
  // A memory pattern lays out all of a run's intermediate values in one
  // block outside the shared arena, sized at the first run of a shape: for
  // the detector at 960 x 608 a block of about 80 MB on top of the 100 MB
  // the first run had grown, and for every recognition run a block of its
  // own beside the memory the detector's run left in the arena. Allocated
  // value by value, the runs reuse that memory, at no cost measurable.
  options.DisableMemPattern();
  options.SetGraphOptimizationLevel(level);
  options.SetExecutionMode(ORT_SEQUENTIAL);
  options.SetInterOpNumThreads(1);
  // Solo: the runtime's default pool, one thread per core and pinned, ran
  // the detector about 1.4 times faster than an unpinned pool of the same
  // size on a busy machine. Paired: the calling thread and one helper. The
  // pools' threads sleep between operations instead of spinning, so they
  // leave the cores to the work pool (spinning helpers gained nothing
  // measurable and cost CPU time).
  options.SetIntraOpNumThreads(mode == RunMode::Solo ? 0 : mode == RunMode::Paired ? 2 : 1);
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  // With two cache places most recognition stages of a varied page run on a
  // freshly built plan; a session's own new arena made those first parallel
  // runs up to 1.5 times slower than the shared, already grown one.
  options.AddConfigEntry("session.use_env_allocators", "1");
  // The session is made from bytes, so tell it where the file's external
  // tensor data lives.
  options.AddConfigEntry("session.model_external_initializers_file_folder_path", dir.c_str());
  return options;
}

Result<std::string> serialise(const onnx::ModelProto& net) {
  std::string bytes;
  if (!net.SerializeToString(&bytes)) return err(msg::PLAN_NOT_SERIALISED);
  return bytes;
}

Result<std::shared_ptr<Plan>> make_plan(const onnx::ModelProto& net, const std::string& bytes,
                                        Ort::SessionOptions& options, RunMode mode, std::size_t count,
                                        std::shared_ptr<const SharedWeights> weights = nullptr) {
  auto plan = std::make_shared<Plan>();
  plan->input_name = net.graph().input(0).name();
  for (const auto& output : net.graph().output()) plan->output_names.push_back(output.name());
  for (const auto& name : plan->output_names) plan->output_name_ptrs.push_back(name.c_str());
  plan->mode = mode;
  try {
    if (weights) adopt_shared_weights(options, *weights);
    for (std::size_t i = 0; i < count; ++i) {
      if (weights) {
        plan->sessions.emplace_back(runtime_env(), bytes.data(), bytes.size(), options, packed_forms(*weights));
      } else {
        plan->sessions.emplace_back(runtime_env(), bytes.data(), bytes.size(), options);
      }
    }
  } catch (const Ort::Exception& e) {
    return err(detailed(e));
  }
  if (mode == RunMode::Paired) {
    plan->taken = std::make_unique<std::atomic<bool>[]>(count);
    for (std::size_t i = 0; i < count; ++i) plan->taken[i].store(false, std::memory_order_relaxed);
  }
  plan->weights = std::move(weights);
  return plan;
}

Status check_plannable(const onnx::ModelProto& net, std::uint64_t h, std::uint64_t w) {
  if (net.graph().input_size() == 0) {
    return err(msg::PLAN_WITHOUT_INPUTS);
  }
  constexpr std::uint64_t max_dim = static_cast<std::uint64_t>(INT64_MAX);
  if (h > max_dim || w > max_dim) return err(msg::PLAN_SIZE_TOO_LARGE);
  return Status::Ok();
}

// The plan for one size, built the long way: the edited copy analysed,
// optimised and made runnable by the runtime. The error is the runtime's
// detailed report.
Result<std::shared_ptr<Plan>> build_plan(const onnx::ModelProto& net, std::uint64_t h,
                                         std::uint64_t w, RunMode mode, std::size_t sessions,
                                         const std::string& dir) {
  if (auto ok = check_plannable(net, h, w); !ok) return std::move(ok).take_error();
  onnx::ModelProto copy = net;
  redeclare_input0(copy, h, w);
  auto bytes = serialise(copy);
  if (!bytes) return std::move(bytes).take_error();
  copy.Clear();
  Ort::SessionOptions options = session_options(mode, dir, ORT_ENABLE_ALL);
  return make_plan(net, *bytes, options, mode, sessions);
}

// The plan for one size from the network optimised once with h and w
// symbolic: no optimisation, only h and w fixed. The runtime still checks
// every shape at the fixed size, so a size the network cannot take fails
// here as it would in build_plan.
Result<std::shared_ptr<Plan>> build_plan_from_optimised(const onnx::ModelProto& net,
                                                        const OptimisedNet& optimised, std::uint64_t h,
                                                        std::uint64_t w, RunMode mode, std::size_t sessions,
                                                        const std::string& dir) {
  if (auto ok = check_plannable(net, h, w); !ok) return std::move(ok).take_error();
  Ort::SessionOptions options = session_options(mode, dir, ORT_DISABLE_ALL);
  try {
    options.AddFreeDimensionOverrideByName(kPlanHeight, static_cast<std::int64_t>(h));
    options.AddFreeDimensionOverrideByName(kPlanWidth, static_cast<std::int64_t>(w));
  } catch (const Ort::Exception& e) {
    return err(detailed(e));
  }
  return make_plan(net, optimised.graph, options, mode, sessions, optimised.weights);
}

// The network with input 0 as [d0, 3, h, w], h and w symbolic, optimised by
// the runtime and serialised again, its weights split off to be shared by
// every plan (kept inside when they cannot be). Nothing when that fails or
// the network does not suit it; its plans are then built the long way.
std::optional<OptimisedNet> optimise_symbolic(const onnx::ModelProto& net, const std::string& dir) {
  if (net.graph().input_size() == 0) return std::nullopt;
  onnx::ModelProto copy = net;
  redeclare_input0_symbolic(copy);
  const auto& d0 = copy.graph().input(0).type().tensor_type().shape().dim(0);
  if (d0.has_dim_param() && (d0.dim_param() == kPlanHeight || d0.dim_param() == kPlanWidth)) {
    return std::nullopt;
  }
  auto bytes = serialise(copy);
  if (!bytes) return std::nullopt;
  copy.Clear();
  // The runtime writes an optimised network only to a path; an in-memory
  // file keeps it inside the process.
  auto sink = MemoryFile::create();
  if (!sink) return std::nullopt;
  Ort::SessionOptions options = session_options(RunMode::Concurrent, dir, ORT_ENABLE_ALL);
  try {
    options.SetOptimizedModelFilePath(sink->path().c_str());
    Ort::Session session(runtime_env(), bytes->data(), bytes->size(), options);
  } catch (const Ort::Exception&) {
    return std::nullopt;
  }
  auto optimised = sink->contents();
  if (!optimised || optimised->empty()) return std::nullopt;
  if (auto split = split_weights(*optimised)) return OptimisedNet{std::move(split->graph), std::move(split->weights)};
  return OptimisedNet{std::move(*optimised), nullptr};
}

std::string element_type_name(ONNXTensorElementDataType type) {
  // The runtime numbers element types as ONNX does.
  const std::string& name = onnx::TensorProto_DataType_Name(static_cast<int>(type));
  return name.empty() ? fill("#{}", static_cast<int>(type)) : name;
}

const char* value_kind(ONNXType type) {
  switch (type) {
    case ONNX_TYPE_SEQUENCE: return "a sequence";
    case ONNX_TYPE_MAP: return "a map";
    case ONNX_TYPE_OPAQUE: return "an opaque value";
    case ONNX_TYPE_SPARSETENSOR: return "a sparse tensor";
    case ONNX_TYPE_OPTIONAL: return "an optional value";
    default: return "a value of unknown kind";
  }
}

}  // namespace

Result<Model> Model::load(const std::string& path, std::string name, RunMode mode) {
  auto failed = [&](const std::string& why) {
    return err(fill(msg::MODEL_LOAD_FAILED, name, utf8_lossy(path), why));
  };
  auto bytes = read_whole_file(path);
  if (!bytes) return failed(bytes.error());
  auto state = std::make_unique<State>();
  if (!state->net.ParseFromString(*bytes)) return failed(msg::MODEL_NOT_PROTOBUF);
  if (!state->net.has_graph()) return failed(msg::MODEL_WITHOUT_GRAPH);

  state->name = std::move(name);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  state->dir = (ec ? dir : absolute).string();
  state->mode = mode;
  return Model(std::move(state));
}

Model::Model(std::unique_ptr<State> state) : state_(std::move(state)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

const std::string& Model::name() const { return state_->name; }

Result<PlanRef> Model::plan_for(std::uint64_t h, std::uint64_t w, std::size_t pairs) {
  State& st = *state_;
  const RunMode mode = pairs != 0 ? RunMode::Paired : st.mode;
  pairs = std::min(pairs, paired_sessions());
  // A plan of this size built for other runs is rebuilt in its place.
  auto same_size = st.plans.end();
  for (auto it = st.plans.begin(); it != st.plans.end(); ++it) {
    if (it->h != h || it->w != w) continue;
    if (it->plan->mode == mode && it->plan->sessions.size() >= std::max<std::size_t>(pairs, 1)) {
      internal::CachedPlan hit = std::move(*it);
      st.plans.erase(it);
      st.plans.push_back(std::move(hit));
      return st.plans.back().plan;
    }
    same_size = it;
  }
  // The first build optimises the network once for every size; each plan
  // after that only fixes h and w. Should the optimised copy not take a
  // size, the long way decides, with its own report.
  if (!st.optimised_tried) {
    st.optimised = optimise_symbolic(st.net, st.dir);
    st.optimised_tried = true;
  }
  const std::size_t sessions = std::max<std::size_t>(pairs, 1);
  Result<std::shared_ptr<Plan>> built = err("");
  if (st.optimised) built = build_plan_from_optimised(st.net, *st.optimised, h, w, mode, sessions, st.dir);
  if (!st.optimised || !built) built = build_plan(st.net, h, w, mode, sessions, st.dir);
  if (!built) return err(fill(msg::PLAN_BUILD_FAILED, st.name, h, w, built.error()));
  // Evict only now: a failed build leaves the cache as it was.
  if (same_size != st.plans.end()) {
    st.plans.erase(same_size);
  } else if (st.plans.size() >= internal::PLAN_CACHE_CAPACITY && !st.plans.empty()) {
    st.plans.erase(st.plans.begin());
  }
  PlanRef plan = std::move(*built);
  st.plans.push_back(internal::CachedPlan{h, w, plan});
  return plan;
}

void Model::clear_plans() {
  for (auto& entry : state_->plans) entry.plan.reset();
  state_->plans.clear();
}

void release_plan_memory() {
  runtime().renew_arena();
#if defined(__GLIBC__)
  // Freed arena chunks and sessions stay in the C heap's free lists
  // otherwise, still counted against the process.
  malloc_trim(0);
#endif
}

void configure_process_heap() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from raising it to 32 MiB after the
  // first large free, which put every later picture and plan build on the
  // heap for good.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_ARENA_MAX, 2);
  // Fixing the threshold also fixes the trim threshold at 128 KiB: every
  // request then handed the top of its heaps back and faulted it in again,
  // some 10,000 page faults per page. What a request frees stays for the
  // next one; unload and the start-up still hand it back (malloc_trim).
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::size_t paired_sessions() { return std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2); }

namespace internal {

const std::vector<CachedPlan>& ModelAccess::plans(const Model& model) { return model.state_->plans; }

std::uint64_t ModelAccess::plan_capacity(const Model&) { return PLAN_CACHE_CAPACITY; }

bool ModelAccess::builds_from_optimised(const Model& model) { return model.state_->optimised.has_value(); }

RunMode plan_mode(const Plan& plan) { return plan.mode; }

std::vector<std::int64_t> plan_input_dims(const Plan& plan) {
  try {
    return plan.sessions.front().GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  } catch (const Ort::Exception&) {
    return {};
  }
}

}  // namespace internal

namespace {

// One run of the plan, its outputs as the runtime gives them.
Result<std::vector<Ort::Value>> run_plan_values(const Plan& plan, std::span<const float> input,
                                                std::uint64_t h, std::uint64_t w) {
  const unsigned __int128 expected = static_cast<unsigned __int128>(3) * h * w;
  if (input.size() != expected) {
    return err(fill(msg::INPUT_LENGTH_MISMATCH, input.size(), h, w));
  }
  // The tensor is the caller's buffer itself: the runtime never writes to a
  // run's inputs, so a copy would only double the line's input in memory.
  Ort::Value tensor{nullptr};
  try {
    const std::int64_t shape[4] = {1, 3, static_cast<std::int64_t>(h), static_cast<std::int64_t>(w)};
    static const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    tensor = Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(input.data()), input.size(), shape, 4);
  } catch (const Ort::Exception& e) {
    return err(fill(msg::INPUT_TENSOR_FAILED, e.what()));
  }
  // The runtime refuses a run that requests nothing; a network without
  // outputs simply has none to give.
  if (plan.output_name_ptrs.empty()) return std::vector<Ort::Value>{};
  const char* input_name = plan.input_name.c_str();
  // A Paired run takes a session no other run holds; should every one be
  // taken (more runs at once than sessions), it shares the first without
  // holding it.
  std::size_t at = 0;
  std::atomic<bool>* held = nullptr;
  if (plan.taken) {
    for (std::size_t i = 0; i < plan.sessions.size(); ++i) {
      bool expected = false;
      if (plan.taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
        at = i;
        held = &plan.taken[i];
        break;
      }
    }
  }
  struct Release {
    std::atomic<bool>* held;
    ~Release() {
      if (held) held->store(false, std::memory_order_release);
    }
  } release{held};
  Ort::Session& session = plan.sessions[at];
  try {
    return session.Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1, plan.output_name_ptrs.data(),
                       plan.output_name_ptrs.size());
  } catch (const Ort::Exception& e) {
    return err(fill(msg::RUN_FAILED, e.what()));
  }
}

// A 32-bit float dense tensor's elements where they lie. Fails with
// "输出不是连续布局：{}" when the value is not a dense tensor, else with
// "输出不是 f32：{}" (naming the actual element type) when its elements are
// not 32-bit floats.
Result<std::span<const float>> f32_elements(const Ort::Value& value) {
  try {
    if (!value.IsTensor()) {
      return err(fill(msg::OUTPUT_NOT_DENSE_KIND,
                      value_kind(value.GetTypeInfo().GetONNXType())));
    }
    const auto info = value.GetTensorTypeAndShapeInfo();
    const ONNXTensorElementDataType type = info.GetElementType();
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return err(fill(msg::OUTPUT_NOT_F32, element_type_name(type)));
    }
    return std::span<const float>(value.GetTensorData<float>(), info.GetElementCount());
  } catch (const Ort::Exception& e) {
    return err(fill(msg::OUTPUT_NOT_DENSE, e.what()));
  }
}

// The dimensions of a dense tensor output, outermost first; empty for any
// other value.
std::vector<std::uint64_t> output_shape(const Ort::Value& value) {
  std::vector<std::uint64_t> dims;
  try {
    if (!value.IsTensor()) return dims;
    for (std::int64_t d : value.GetTensorTypeAndShapeInfo().GetShape()) {
      dims.push_back(d < 0 ? 0 : static_cast<std::uint64_t>(d));
    }
  } catch (const Ort::Exception&) {
    dims.clear();
  }
  return dims;
}

}  // namespace

struct RunOutputs::Values {
  std::vector<Ort::Value> values;
};

RunOutputs::RunOutputs(std::unique_ptr<Values> values) : values_(std::move(values)) {}
RunOutputs::RunOutputs(RunOutputs&&) noexcept = default;
RunOutputs& RunOutputs::operator=(RunOutputs&&) noexcept = default;
RunOutputs::~RunOutputs() = default;

std::size_t RunOutputs::size() const { return values_->values.size(); }

Result<OutputView> RunOutputs::view(std::size_t i) const {
  const Ort::Value& value = values_->values[i];
  auto data = f32_elements(value);
  if (!data) return std::move(data).take_error();
  return OutputView{output_shape(value), *data};
}

Result<std::vector<OutputView>> RunOutputs::views() const {
  std::vector<OutputView> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    auto one = view(i);
    if (!one) return std::move(one).take_error();
    all.push_back(std::move(*one));
  }
  return all;
}

Result<RunOutputs> run_plan(const Plan& plan, std::span<const float> input, std::uint64_t h, std::uint64_t w) {
  auto values = run_plan_values(plan, input, h, w);
  if (!values) return std::move(values).take_error();
  return RunOutputs(std::make_unique<RunOutputs::Values>(RunOutputs::Values{std::move(*values)}));
}

}  // namespace vorn::ocr
