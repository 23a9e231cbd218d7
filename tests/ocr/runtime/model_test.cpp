/*
 * Checks how Model loads a network file, builds plans for given image sizes, keeps them in a small
 * least-recently-used cache, and runs them on one image tensor. The helpers save a generated
 * network into a temporary directory, load it under a name, request plans, and read the cache back
 * through probe functions. run_copied returns outputs copied out of the runtime, while run_plan
 * keeps the runtime's outputs and lets views and view read them in place. A PlanRef a caller holds
 * keeps its plan usable after eviction, after clearing and after its Model is gone; the tests
 * check that, along with error texts, output ordering and typing, batch handling, run modes and
 * concurrent runs.
 */
#include "ocr/runtime/model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/runtime/support/onnx_nets.h"
#include "ocr/runtime/support/plan_probe.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

using test::builds_from_optimised;
using test::Dim;
using test::NetBuilder;
using test::plan_capacity;
using test::plan_input_dims;
using test::plan_mode;
using test::plans;
using test::run_copied;
using test::TempDir;

// A Dim given as a string is a symbolic dimension and one given as an integer is fixed; together
// these give the [N, 3, H, W] input shape.
const Dim kN = std::string("N"), kH = std::string("H"), kW = std::string("W");
const Dim k3 = std::int64_t{3};

// Saves the network as <name>.onnx inside dir and loads it under that name. A failed load is a
// non-fatal expectation, so the runtime's error text is printed with the failure.
Model load_ok(const TempDir& dir, const onnx::ModelProto& proto, const std::string& name = "rec") {
  const std::string path = test::save_model(proto, dir.file(name + ".onnx"));
  auto model = Model::load(path, name);
  EXPECT_TRUE(model.ok()) << model.error();
  return std::move(model).value();
}

// Returns nullptr instead of aborting when the build fails, so tests that dereference the plan
// check it with ASSERT_TRUE first.
PlanRef plan_ok(Model& model, std::uint64_t h, std::uint64_t w) {
  auto plan = model.plan_for(h, w);
  EXPECT_TRUE(plan.ok()) << plan.error();
  return plan.ok() ? *plan : nullptr;
}

// Lists the cached (h, w) pairs in the probe's order; the tests below show that order runs from
// least to most recently used.
std::vector<std::pair<std::uint64_t, std::uint64_t>> cached_sizes(const Model& model) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;
  for (const auto& entry : plans(model)) sizes.emplace_back(entry.h, entry.w);
  return sizes;
}

// Gives 0, 1, ..., n-1, so every element is distinct and an identity network's output can be
// compared exactly.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(ModelTest, RunCopiesInputPlaneRowColumnAndReturnsTheOutput) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  PlanRef plan = plan_ok(model, 2, 3);
  // 18 floats is 3 channels of 2 rows by 3 columns, laid out plane by plane, row by row.
  const std::vector<float> input = ramp(18);
  auto out = run_copied(*plan, input, 2, 3);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].shape, (std::vector<std::uint64_t>{1, 3, 2, 3}));
  EXPECT_EQ((*out)[0].data, input);
}

TEST(ModelTest, SameSizeTwiceReturnsTheCachedPlan) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  // The cache holds two plans, which is what makes the eviction cases below work.
  EXPECT_EQ(plan_capacity(model), 2u);
  PlanRef a = plan_ok(model, 8, 8);
  PlanRef b = plan_ok(model, 16, 8);
  // Asking for 8x8 again is a cache hit: it returns the same object and moves 8x8 to the most
  // recent end, so 16x8 comes first.
  PlanRef again = plan_ok(model, 8, 8);
  EXPECT_EQ(a.get(), again.get());
  using Sizes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(cached_sizes(model), (Sizes{{16, 8}, {8, 8}}));
  // Index 1 is the most recently used entry.
  EXPECT_EQ(plans(model)[1].plan.get(), a.get());
  (void)b;
}

TEST(ModelTest, LeastRecentlyUsedPlanIsEvictedFirst) {
  using Sizes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    Sizes requests;
    Sizes cached;
  };
  // A, B and C are three distinct sizes, so each first request builds a new plan.
  const std::pair<std::uint64_t, std::uint64_t> A{8, 8}, B{8, 16}, C{16, 8};
  // Traced with two slots: A,B,C evicts A and leaves B,C; in A,B,A,C the second A makes B the
  // oldest, so C evicts B and leaves A,C; in A,B,C,A, C evicts A and the rebuilt A evicts B,
  // leaving C,A; A,A,A keeps one entry, with no duplicate.
  const std::vector<Case> cases = {
      {{A, B, C}, {B, C}},
      {{A, B, A, C}, {A, C}},
      {{A, B, C, A}, {C, A}},
      {{A, A, A}, {A}},
  };
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  for (const auto& c : cases) {
    // The same model is reused, so each case starts from an emptied cache.
    model.clear_plans();
    for (auto [h, w] : c.requests) plan_ok(model, h, w);
    EXPECT_EQ(cached_sizes(model), c.cached);
  }
}

TEST(ModelTest, EvictedSizeIsBuiltAgainWhenNextRequested) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  PlanRef first = plan_ok(model, 8, 8);
  plan_ok(model, 8, 16);
  // At this point 8x8 is the least recently used of the three sizes.
  plan_ok(model, 16, 8);  // evicts 8x8
  PlanRef rebuilt = plan_ok(model, 8, 8);
  // The plan built after eviction is a new object, not the old one put back.
  EXPECT_NE(first.get(), rebuilt.get());
}

TEST(ModelTest, FailedBuildLeavesTheCacheExactlyAsItWas) {
  TempDir dir;
  // This network builds plans at 32x320 and 48x320 but not at 48x100.
  Model model = load_ok(dir, test::width_320_only_net(), "rec");
  PlanRef a = plan_ok(model, 32, 320);
  PlanRef b = plan_ok(model, 48, 320);
  // Later plans come from the once-optimised copy; a size the network
  // cannot take must still fail here, not at its first run.
  EXPECT_TRUE(builds_from_optimised(model));
  // With the cache full, a successful build here would evict a. The checks below show that the
  // failure neither removes nor reorders any entry.
  auto failed = model.plan_for(48, 100);
  ASSERT_FALSE(failed.ok());
  // rfind(prefix, 0) == 0 is a prefix test. The message starts with the model name and the size,
  // and the next line checks that a non-empty reason follows.
  EXPECT_EQ(failed.error().rfind("rec 在 48×100 上构建计划失败：", 0), 0u) << failed.error();
  EXPECT_GT(failed.error().size(), std::string("rec 在 48×100 上构建计划失败：").size());
  ASSERT_EQ(plans(model).size(), 2u);
  EXPECT_EQ(plans(model)[0].plan.get(), a.get());
  EXPECT_EQ(plans(model)[1].plan.get(), b.get());
}

TEST(ModelTest, HeldPlanStaysRunnableAfterEvictionAndClearing) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  PlanRef held = plan_ok(model, 2, 2);
  plan_ok(model, 4, 4);
  plan_ok(model, 6, 6);  // evicts the held plan
  // No cache entry is still the held plan, but the caller's PlanRef keeps it alive.
  for (const auto& entry : plans(model)) EXPECT_NE(entry.plan.get(), held.get());
  PlanRef held2 = plan_ok(model, 6, 6);
  model.clear_plans();
  EXPECT_TRUE(plans(model).empty());
  // 12 floats = 3 × 2 × 2. The evicted plan still runs after the cache has been cleared as well.
  auto out = run_copied(*held, ramp(12), 2, 2);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].data, ramp(12));
  // 108 floats = 3 × 6 × 6. A plan that was in the cache until the clear also keeps running.
  EXPECT_TRUE(run_copied(*held2, ramp(108), 6, 6).ok());
}

TEST(ModelTest, ReleasingPlanMemoryKeepsHeldPlansAndLaterBuildsWorking) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  PlanRef held = plan_ok(model, 2, 2);
  ASSERT_TRUE(run_copied(*held, ramp(12), 2, 2).ok());
  model.clear_plans();
  // It is called twice to show that releasing again, with nothing new to release, does no harm.
  release_plan_memory();
  release_plan_memory();
  auto out = run_copied(*held, ramp(12), 2, 2);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].data, ramp(12));
  // The last reference to the old plan is dropped before a new build, so that build follows the
  // release with no earlier plan left.
  held.reset();
  PlanRef fresh = plan_ok(model, 4, 4);
  auto again = run_copied(*fresh, ramp(48), 4, 4);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)[0].data, ramp(48));
}

TEST(ModelTest, ClearingAnEmptyCacheIsHarmlessAndClearedSizesBuildAgain) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  model.clear_plans();
  EXPECT_TRUE(plans(model).empty());
  PlanRef before = plan_ok(model, 8, 8);
  model.clear_plans();
  PlanRef after = plan_ok(model, 8, 8);
  // A size that was cleared is built again as a new object, not restored.
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(plans(model).size(), 1u);
}

TEST(ModelTest, InputOfWrongLengthIsRefused) {
  TempDir dir;
  Model model = load_ok(dir, test::identity_net());
  PlanRef plan = plan_ok(model, 48, 320);
  // The input must hold exactly 3 × h × w floats: 3 × 48 × 320 = 46080, so a vector of 100 is
  // refused before any inference.
  auto out = run_plan(*plan, std::vector<float>(100), 48, 320);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "输入张量长度 100 与 3×48×320 不符");
}

// Outputs "second" = -x and "first" = the sum of x, declared "second" first
// although its node comes last.
onnx::ModelProto declared_order_net() {
  NetBuilder b;
  test::image_input(b);
  // ReduceSum with keepdims 0 and no axes collapses x to a scalar; for ramp(6) that is 0+1+2+3+4+5
  // = 15.
  b.int_attr(b.node("ReduceSum", {"x"}, {"first"}), "keepdims", 0);
  b.node("Neg", {"x"}, {"second"});
  // "second" is declared first, so it is output 0 even though its node comes after the ReduceSum.
  b.output("second", onnx::TensorProto::FLOAT, {}, false);
  b.output("first", onnx::TensorProto::FLOAT, {}, false);
  return b.proto();
}

TEST(ModelTest, OutputsComeBackInDeclaredOrder) {
  TempDir dir;
  Model model = load_ok(dir, declared_order_net());
  PlanRef plan = plan_ok(model, 1, 2);
  auto out = run_copied(*plan, ramp(6), 1, 2);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].shape, (std::vector<std::uint64_t>{1, 3, 1, 2}));
  // Output 0 is Neg applied to ramp(6) and keeps the input's shape.
  EXPECT_EQ((*out)[0].data, (std::vector<float>{-0, -1, -2, -3, -4, -5}));
  EXPECT_EQ((*out)[1].shape, std::vector<std::uint64_t>{});
  // Output 1 is the scalar sum, with an empty shape.
  EXPECT_EQ((*out)[1].data, std::vector<float>{15});
}

// Networks whose outputs are, in order, of the given kinds.
enum class Kind { F32, I64, Sequence };
// Output i is named y<i>, so declared order follows the kinds vector. The sequence output's type
// is set directly on the graph, as a sequence of float tensors.
onnx::ModelProto outputs_of(std::vector<Kind> kinds) {
  NetBuilder b;
  test::image_input(b);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string y = "y" + std::to_string(i);
    switch (kinds[i]) {
      case Kind::F32:
        b.node("Identity", {"x"}, {y});
        b.output(y, onnx::TensorProto::FLOAT, {}, false);
        break;
      case Kind::I64:
        // Casting to INT64 keeps the values but gives an output that is not f32.
        b.int_attr(b.node("Cast", {"x"}, {y}), "to", onnx::TensorProto::INT64);
        b.output(y, onnx::TensorProto::INT64, {}, false);
        break;
      case Kind::Sequence: {
        b.node("SequenceConstruct", {"x", "x"}, {y});
        auto* out = b.proto().mutable_graph()->add_output();
        out->set_name(y);
        out->mutable_type()->mutable_sequence_type()->mutable_elem_type()->mutable_tensor_type()->set_elem_type(
            onnx::TensorProto::FLOAT);
        break;
      }
    }
  }
  return b.proto();
}

TEST(ModelTest, FirstOutputThatIsNotPlainFloatFailsTheWholeRun) {
  struct Case {
    std::vector<Kind> kinds;
    std::string prefix;
    std::string names;  // what the runtime's text must mention
  };
  // The error comes from the first output in declared order that fails. Compare {I64, Sequence},
  // which reports INT64, with {Sequence, I64}, which reports the sequence. An f32 output before
  // the bad one does not change the text.
  const std::vector<Case> cases = {
      {{Kind::F32, Kind::I64}, "输出不是 f32：", "INT64"},
      {{Kind::I64, Kind::F32}, "输出不是 f32：", "INT64"},
      {{Kind::F32, Kind::Sequence}, "输出不是连续布局：", "sequence"},
      {{Kind::I64, Kind::Sequence}, "输出不是 f32：", "INT64"},
      {{Kind::Sequence, Kind::I64}, "输出不是连续布局：", "sequence"},
  };
  // Each case gets a new directory and model, because every network is different.
  for (const auto& c : cases) {
    TempDir dir;
    Model model = load_ok(dir, outputs_of(c.kinds));
    PlanRef plan = plan_ok(model, 1, 1);
    ASSERT_TRUE(plan);
    // ramp(3) is a 1x1 image of 3 channels.
    auto out = run_copied(*plan, ramp(3), 1, 1);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().rfind(c.prefix, 0), 0u) << out.error();
    // Beyond the prefix, the runtime's reason must name the offending kind.
    EXPECT_NE(out.error().find(c.names), std::string::npos) << out.error();
  }
}

TEST(ModelTest, EachOutputReadAloneIsWhatTheWholeListGives) {
  TempDir dir;
  Model model = load_ok(dir, declared_order_net());
  PlanRef plan = plan_ok(model, 1, 2);
  ASSERT_TRUE(plan);
  // run_plan keeps the runtime's outputs so they can be read in place, unlike run_copied.
  auto held = run_plan(*plan, ramp(6), 1, 2);
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_EQ(held->size(), 2u);
  auto views = held->views();
  ASSERT_TRUE(views.ok()) << views.error();
  ASSERT_EQ(views->size(), 2u);
  const std::vector<std::vector<std::uint64_t>> shapes = {{1, 3, 1, 2}, {}};
  const std::vector<std::vector<float>> values = {{-0, -1, -2, -3, -4, -5}, {15}};
  for (std::size_t i = 0; i < 2; ++i) {
    // view(i) reads a single output; it must match both the whole list and the expected values.
    auto one = held->view(i);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->shape, shapes[i]) << i;
    EXPECT_EQ(std::vector<float>(one->data.begin(), one->data.end()), values[i]) << i;
    // In place: both read the runtime's one copy.
    EXPECT_EQ(one->data.data(), (*views)[i].data.data()) << i;
    EXPECT_EQ((*views)[i].shape, shapes[i]) << i;
  }
}

TEST(ModelTest, ReadingOneOutputChecksThatOutputOnly) {
  struct Case {
    std::vector<Kind> kinds;
    // Error prefixes of reading output 0, output 1 and all of them; empty:
    // the read succeeds.
    std::string first, second, all;
  };
  const std::string not_f32 = "输出不是 f32：", not_dense = "输出不是连续布局：";
  // Each network has exactly one output that cannot be read as dense f32. Its own read and the
  // whole list fail, while the other output still reads correctly.
  const std::vector<Case> cases = {
      {{Kind::F32, Kind::I64}, "", not_f32, not_f32},
      {{Kind::F32, Kind::Sequence}, "", not_dense, not_dense},
      {{Kind::I64, Kind::F32}, not_f32, "", not_f32},
      {{Kind::Sequence, Kind::F32}, not_dense, "", not_dense},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Model model = load_ok(dir, outputs_of(c.kinds));
    PlanRef plan = plan_ok(model, 1, 1);
    ASSERT_TRUE(plan);
    const std::vector<float> input = ramp(3);
    // The run itself succeeds; output types are checked only when outputs are read.
    auto held = run_plan(*plan, input, 1, 1);
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_EQ(held->size(), 2u);
    auto views = held->views();
    ASSERT_FALSE(views.ok());
    EXPECT_EQ(views.error().rfind(c.all, 0), 0u) << views.error();
    // Output 1 is the first failure only when output 0 reads cleanly.
    const std::size_t first_failing = c.first.empty() ? 1 : 0;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& prefix = i == 0 ? c.first : c.second;
      auto one = held->view(i);
      if (prefix.empty()) {
        ASSERT_TRUE(one.ok()) << one.error();
        EXPECT_EQ(one->shape, (std::vector<std::uint64_t>{1, 3, 1, 1}));
        // The readable output is the Identity of x, so it equals the input, shaped [1, 3, 1, 1].
        EXPECT_EQ(std::vector<float>(one->data.begin(), one->data.end()), input);
      } else {
        ASSERT_FALSE(one.ok()) << i;
        EXPECT_EQ(one.error().rfind(prefix, 0), 0u) << one.error();
        // The list fails with the first failing output's text.
        if (i == first_failing) {
          EXPECT_EQ(views.error(), one.error());
        }
      }
    }
  }
}

TEST(ModelTest, PlanKeepsOnlyTheDeclaredFirstDimension) {
  struct Case {
    const char* what;
    std::vector<Dim> dims;
    bool shaped;
    std::uint64_t h, w;
    std::vector<std::int64_t> planned;
  };
  // Planned dims against what is declared: a symbolic batch stays -1; a declared fixed 48x320
  // takes the requested 48x480; no shape, no dims or an unknown first dimension become a batch of
  // 1; a fixed 2 is kept. The channel count is 3 in every case.
  const std::vector<Case> cases = {
      {"symbolic batch", {kN, k3, kH, kW}, true, 2, 3, {-1, 3, 2, 3}},
      {"fixed 48x320 planned at 48x480",
       {std::int64_t{1}, k3, std::int64_t{48}, std::int64_t{320}}, true, 48, 480, {1, 3, 48, 480}},
      {"no shape", {}, false, 4, 5, {1, 3, 4, 5}},
      {"no dimensions", {}, true, 4, 5, {1, 3, 4, 5}},
      {"unknown first dimension", {test::Unknown{}, k3, kH, kW}, true, 4, 5, {1, 3, 4, 5}},
      {"batch of two", {std::int64_t{2}, k3, kH, kW}, true, 4, 5, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    NetBuilder b;
    b.input("x", onnx::TensorProto::FLOAT, c.dims, c.shaped);
    b.node("Identity", {"x"}, {"y"});
    b.output("y", onnx::TensorProto::FLOAT, {}, false);
    TempDir dir;
    Model model = load_ok(dir, b.proto());
    PlanRef plan = plan_ok(model, c.h, c.w);
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(plan_input_dims(*plan), c.planned) << c.what;
    // 3 × h × w floats, for example 3 × 4 × 5 = 60.
    auto out = run_copied(*plan, ramp(3 * c.h * c.w), c.h, c.w);
    // A batch fixed at 2 cannot take the one image the run binds, so the runtime fails the
    // inference.
    if (c.planned[0] == 2) {
      // The run always binds a batch of one.
      ASSERT_FALSE(out.ok()) << c.what;
      EXPECT_EQ(out.error().rfind("推理失败：", 0), 0u) << out.error();
    } else {
      ASSERT_TRUE(out.ok()) << c.what << ": " << out.error();
      EXPECT_EQ((*out)[0].shape, (std::vector<std::uint64_t>{1, 3, c.h, c.w})) << c.what;
    }
  }
}

TEST(ModelTest, NetworkWithoutInputsFailsAtPlanTime) {
  TempDir dir;
  Model model = load_ok(dir, test::no_inputs_net(), "det");
  // The failure happens at plan time, with the model name and size in the message, and nothing is
  // cached.
  auto plan = model.plan_for(32, 32);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().rfind("det 在 32×32 上构建计划失败：", 0), 0u) << plan.error();
  EXPECT_TRUE(plans(model).empty());
}

TEST(ModelTest, NetworkWithoutOutputsGivesAnEmptyList) {
  TempDir dir;
  Model model = load_ok(dir, test::darkness_detector(test::DetOutput::None));
  PlanRef plan = plan_ok(model, 4, 4);
  ASSERT_TRUE(plan);
  // 48 floats = 3 × 4 × 4. A network with no outputs gives empty lists, not an error.
  auto out = run_copied(*plan, ramp(48), 4, 4);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->empty());
  auto held = run_plan(*plan, ramp(48), 4, 4);
  ASSERT_TRUE(held.ok()) << held.error();
  auto views = held->views();
  ASSERT_TRUE(views.ok()) << views.error();
  EXPECT_TRUE(views->empty());
  EXPECT_EQ(held->size(), 0u);
}

TEST(ModelTest, NetworkNeedingASecondInputFailsAtRun) {
  TempDir dir;
  Model model = load_ok(dir, test::two_inputs_net());
  // Building the plan succeeds; only the run, which binds a single input, fails.
  PlanRef plan = plan_ok(model, 2, 2);
  auto out = run_copied(*plan, ramp(12), 2, 2);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("推理失败：", 0), 0u) << out.error();
  // The message carries the runtime's reason after the prefix.
  EXPECT_GT(out.error().size(), std::string("推理失败：").size());
}

TEST(ModelTest, UnloadableFilesFailWithNamePathAndReason) {
  TempDir dir;
  onnx::ModelProto no_graph;
  no_graph.set_ir_version(8);
  const std::string missing = dir.file("missing.onnx");
  // The length is given explicitly so the string keeps every byte of the literal.
  const std::string garbage = dir.write("garbage.onnx", std::string("\xff\xff\xff\xff not protobuf", 18));
  const std::string graphless = test::save_model(no_graph, dir.file("nograph.onnx"));
  // The four cases are a missing file, a directory, bytes that do not parse, and a parsed model
  // that has no graph. Each must name the model and the path and give a reason.
  for (const std::string& path : {missing, dir.path().string(), garbage, graphless}) {
    auto model = Model::load(path, "rec");
    ASSERT_FALSE(model.ok()) << path;
    const std::string prefix = "加载 rec（" + path + "）失败：";
    EXPECT_EQ(model.error().rfind(prefix, 0), 0u) << model.error();
    EXPECT_GT(model.error().size(), prefix.size()) << model.error();
  }
}

TEST(ModelTest, PathThatIsNotUtf8IsQuotedWithReplacementCharacters) {
  // The bytes in this path that are not valid UTF-8 must appear as replacement characters in the
  // message, with the rest of the path kept as written.
  auto model = Model::load("/nonexistent/a\xff\xc3(b.onnx", "det");
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().rfind("加载 det（/nonexistent/a\xEF\xBF\xBD\xEF\xBF\xBD(b.onnx）失败：", 0), 0u)
      << model.error();
}

TEST(ModelTest, ExternalTensorDataResolvesBesideTheNetworkFile) {
  TempDir dir;
  const float weights[3] = {1.5f, -2.0f, 10.0f};
  // The three floats are written as raw bytes in host order, and the initializer below points to
  // them by relative location.
  dir.write("weights.bin", std::string(reinterpret_cast<const char*>(weights), sizeof weights));
  NetBuilder b;
  test::image_input(b);
  auto* c = b.proto().mutable_graph()->add_initializer();
  c->set_name("c");
  c->set_data_type(onnx::TensorProto::FLOAT);
  // A [1, 3, 1, 1] constant is added to each channel across its pixels: 1 + 1.5, 1 - 2 and 1 + 10
  // give 2.5, -1 and 11, for both pixels of a 1x2 image.
  for (int d : {1, 3, 1, 1}) c->add_dims(d);
  c->set_data_location(onnx::TensorProto::EXTERNAL);
  auto* location = c->add_external_data();
  location->set_key("location");
  location->set_value("weights.bin");
  b.node("Add", {"x", "c"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {}, false);
  // load_ok saves rec.onnx in the same directory as weights.bin, which is where the relative
  // location must resolve.
  Model model = load_ok(dir, b.proto());
  PlanRef plan = plan_ok(model, 1, 2);
  ASSERT_TRUE(plan);
  auto out = run_copied(*plan, std::vector<float>(6, 1.0f), 1, 2);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].data, (std::vector<float>{2.5f, 2.5f, -1.0f, -1.0f, 11.0f, 11.0f}));
}

// A 3 x 3 convolution with 16 filters (1728 bytes of weights, enough to be
// held apart and shared by the plans) and a small bias kept inside.
onnx::ModelProto conv_net(std::vector<float>& weights, std::vector<float>& bias) {
  // 16 × 3 × 3 × 3 = 432 floats, laid out [filter][channel][dy][dx]; the values cycle from -1 to
  // 1.5 in steps of 0.25.
  weights.resize(16 * 3 * 3 * 3);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 11) * 0.25f - 1.0f;
  bias.resize(16);
  for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = static_cast<float>(i) * 0.5f;
  NetBuilder b;
  test::image_input(b);
  b.f32("w", {16, 3, 3, 3}, weights);
  b.f32("b", {16}, bias);
  b.node("Conv", {"x", "w", "b"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {}, false);
  return b.proto();
}

// The same convolution by hand, in the runtime's order of summation not
// guaranteed: compared with a tolerance of one rounding per term.
float conv_at(const std::vector<float>& x, std::uint64_t h, std::uint64_t w, const std::vector<float>& weights,
              const std::vector<float>& bias, std::size_t f, std::uint64_t y0, std::uint64_t x0) {
  // The sum is accumulated in double from the filter's bias. The input index is NCHW with N = 1,
  // and only positions without padding are computed.
  double sum = bias[f];
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t dy = 0; dy < 3; ++dy) {
      for (std::size_t dx = 0; dx < 3; ++dx) {
        sum += static_cast<double>(x[(c * h + y0 + dy) * w + x0 + dx]) * weights[((f * 3 + c) * 3 + dy) * 3 + dx];
      }
    }
  }
  return static_cast<float>(sum);
}

TEST(ModelTest, PlansOfSeveralSizesComputeWithTheNetworksOwnWeights) {
  TempDir dir;
  std::vector<float> weights, bias;
  Model model = load_ok(dir, conv_net(weights, bias));
  // Three sizes alive at once, the first evicted but still held.
  std::vector<PlanRef> held;
  // With a capacity of two, requesting 3x9 evicts 4x5, but held keeps that plan alive.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes = {{4, 5}, {6, 3}, {3, 9}};
  for (const auto& [h, w] : sizes) held.push_back(plan_ok(model, h, w));
  EXPECT_TRUE(builds_from_optimised(model));
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const auto [h, w] = sizes[k];
    SCOPED_TRACE(std::to_string(h) + "x" + std::to_string(w));
    ASSERT_TRUE(held[k]);
    const std::vector<float> input = ramp(3 * h * w);
    auto out = run_copied(*held[k], input, h, w);
    ASSERT_TRUE(out.ok()) << out.error();
    // With no padding and a stride of 1, a 3x3 kernel shrinks each side by 2; for example 4x5
    // gives 2x3.
    ASSERT_EQ((*out)[0].shape, (std::vector<std::uint64_t>{1, 16, h - 2, w - 2}));
    const std::vector<float>& y = (*out)[0].data;
    for (std::size_t f = 0; f < 16; ++f) {
      for (std::uint64_t r = 0; r + 2 < h; ++r) {
        for (std::uint64_t c = 0; c + 2 < w; ++c) {
          const float expected = conv_at(input, h, w, weights, bias, f, r, c);
          // Output index [f][r][c] in the shrunken plane; the tolerance grows with the size of the
          // expected value.
          EXPECT_NEAR(y[(f * (h - 2) + r) * (w - 2) + c], expected, 1e-3f * (1.0f + std::abs(expected)));
        }
      }
    }
  }
}

TEST(ModelTest, HeldPlanOutlivesItsModel) {
  TempDir dir;
  std::vector<float> weights, bias;
  PlanRef plan;
  std::vector<float> before;
  {
    Model model = load_ok(dir, conv_net(weights, bias));
    plan = plan_ok(model, 4, 4);
    ASSERT_TRUE(plan);
    auto out = run_copied(*plan, ramp(48), 4, 4);
    ASSERT_TRUE(out.ok()) << out.error();
    // This reference output is taken while the model still exists.
    before = (*out)[0].data;
  }
  // The model has been destroyed here, and the held plan must give identical results.
  auto after = run_copied(*plan, ramp(48), 4, 4);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ((*after)[0].data, before);
}

TEST(ModelTest, PairsAskedForGiveAPairedPlanRebuiltInPlaceOfOneRunningOtherwise) {
  TempDir dir;
  const std::string path = test::save_model(test::identity_net(), dir.file("rec.onnx"));
  auto model = Model::load(path, "rec");
  ASSERT_TRUE(model.ok()) << model.error();
  PlanRef single = plan_ok(*model, 2, 64);
  ASSERT_TRUE(single);
  // With no pairs asked for, a default-loaded model builds a Concurrent plan.
  EXPECT_EQ(plan_mode(*single), RunMode::Concurrent);
  PlanRef other = plan_ok(*model, 2, 32);
  // Pairs for 64: rebuilt in the place of its one-core plan, which stays valid.
  auto paired = model->plan_for(2, 64, 3);
  ASSERT_TRUE(paired.ok()) << paired.error();
  EXPECT_EQ(plan_mode(**paired), RunMode::Paired);
  ASSERT_EQ(plans(*model).size(), 2u);
  EXPECT_EQ(plans(*model)[0].plan, other);
  EXPECT_EQ(plans(*model)[1].plan, *paired);
  // Fewer pairs take it as it is; one core each is rebuilt again.
  auto fewer = model->plan_for(2, 64, 2);
  ASSERT_TRUE(fewer.ok());
  EXPECT_EQ(*fewer, *paired);
  // A request without pairs rebuilds a Concurrent plan, a new object different from the first.
  auto back = model->plan_for(2, 64);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(plan_mode(**back), RunMode::Concurrent);
  EXPECT_NE(*back, single);
  // Every plan still computes the same.
  for (const PlanRef& plan : {single, *paired, *back}) {
    auto out = run_copied(*plan, ramp(6 * 64), 2, 64);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ((*out)[0].data, ramp(6 * 64));
  }
  // The run mode given at load applies to the plans this model builds.
  auto det = Model::load(path, "det", RunMode::Solo);
  ASSERT_TRUE(det.ok());
  EXPECT_EQ(plan_mode(*plan_ok(*det, 2, 2)), RunMode::Solo);
}

// Runs at once on one paired plan, three times as many as it has sessions:
// each gets its own input's answer, whether it found a session of its own
// or shared one.
TEST(ModelTest, PairedPlanTakesManyRunsAtOnce) {
  TempDir dir;
  auto model = Model::load(test::save_model(test::identity_net(), dir.file("rec.onnx")), "rec");
  ASSERT_TRUE(model.ok()) << model.error();
  auto paired = model->plan_for(2, 64, paired_sessions());
  ASSERT_TRUE(paired.ok()) << paired.error();
  const PlanRef plan = *paired;
  // Three threads per session, so some runs must share a session.
  const std::size_t threads = 3 * paired_sessions();
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> runners;
  for (std::size_t t = 0; t < threads; ++t) {
    runners.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        std::vector<float> input = ramp(6 * 64);
        // The offset t × 1000 + round makes every thread's input in every round distinct, so an
        // answer handed to the wrong run is caught.
        for (float& v : input) v += static_cast<float>(t * 1000 + round);
        auto out = run_copied(*plan, input, 2, 64);
        // Each thread increments only its own counter, so no lock is needed.
        if (!out.ok() || (*out)[0].data != input) ++wrong[t];
      }
    });
  }
  for (std::thread& r : runners) r.join();
  EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

TEST(ModelTest, RuntimeWritesNothingToStandardError) {
  TempDir dir;
  const std::string log = dir.file("stderr.txt");
  // Flushing before fd 2 is replaced keeps earlier buffered text out of the log.
  std::fflush(stderr);
  // The saved duplicate lets the real stderr be restored afterwards.
  const int saved = ::dup(2);
  const int sink = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(saved, 0);
  ASSERT_GE(sink, 0);
  ::dup2(sink, 2);
  {
    // Optimised builds, a failing build, a solo-mode pool and a failing run.
    Model fails = load_ok(dir, test::width_320_only_net(), "bad");
    EXPECT_FALSE(fails.plan_for(48, 100).ok());
    auto det = Model::load(test::save_model(test::darkness_detector(), dir.file("det.onnx")), "det", RunMode::Solo);
    ASSERT_TRUE(det.ok());
    PlanRef plan = plan_ok(*det, 64, 64);
    EXPECT_TRUE(run_copied(*plan, std::vector<float>(3 * 64 * 64), 64, 64).ok());
    Model two = load_ok(dir, test::two_inputs_net(), "two");
    PlanRef two_plan = plan_ok(two, 2, 2);
    EXPECT_FALSE(run_copied(*two_plan, ramp(12), 2, 2).ok());
  }
  // Flushing before fd 2 is restored sends any buffered output into the log, not to the terminal.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(sink);
  std::ifstream in(log);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Nothing at all may have reached file descriptor 2.
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace vorn::ocr
