/*
 * Tests how build_vocab sizes the recogniser's vocabulary from a model's output shape. Each case
 * saves a small ONNX net in a temporary directory, loads it as a Model and calls build_vocab with
 * a generated dictionary. The last dimension of a [1, T, C] output must equal entries + 1, or
 * entries + 2, in which case a space entry is appended. The tests also check the warm-up run
 * behind this: its 48 x 320 plan stays cached, its input is all zeros, and its plan and run
 * failures come back as prefixed messages.
 */
#include "ocr/engine/vocab.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/runtime/support/onnx_nets.h"
#include "ocr/runtime/support/plan_probe.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

using Shapes = std::vector<std::vector<std::int64_t>>;

// The entries are distinct (e0, e1, ...), so front and back show whether anything was appended.
std::vector<std::string> dictionary(std::size_t n) {
  std::vector<std::string> d;
  for (std::size_t i = 0; i < n; ++i) d.push_back("e" + std::to_string(i));
  return d;
}

// Writes the proto to rec.onnx inside dir and loads it under the name rec.
Model load(const test::TempDir& dir, const onnx::ModelProto& proto) {
  auto model = Model::load(test::save_model(proto, dir.file("rec.onnx")), "rec");
  EXPECT_TRUE(model.ok()) << model.error();
  return std::move(model).value();
}

TEST(MakeVocab, SpaceClassAddsOneEntryButNotToTheBase) {
  Vocab with = make_vocab({"a", "b"}, true);
  EXPECT_EQ(with.entries, (std::vector<std::string>{"a", "b", " "}));
  EXPECT_EQ(with.base_len, 2u);
  EXPECT_TRUE(with.has_space);
  // classes() counts one more than the entries: 2 + 1 space + 1 = 4 with the space, and 2 + 1 = 3
  // without it.
  EXPECT_EQ(with.classes(), 4u);

  Vocab without = make_vocab({"a", "b"}, false);
  EXPECT_EQ(without.entries, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(without.base_len, 2u);
  EXPECT_FALSE(without.has_space);
  EXPECT_EQ(without.classes(), 3u);
}

TEST(BuildVocabTest, ClassCountChoosesWhetherTheSpaceIsAppended) {
  struct Case {
    Shapes outputs;
    bool has_space;
  };
  // With 96 entries, C = 97 means no space and C = 98 means a space. Outputs of another rank, with
  // a leading dimension other than 1, or with a C that does not match are passed over. A zero
  // middle dimension still counts.
  const std::vector<Case> cases = {
      {{{1, 40, 98}}, true},
      {{{1, 40, 97}}, false},
      {{{1, 40, 98}, {1, 40, 97}}, true},   // the first match wins
      {{{1, 40, 97}, {1, 40, 98}}, false},
      {{{1, 40, 5}, {2, 40, 98}, {40, 98}, {1, 40, 98}}, true},  // others are skipped
      {{{1, 0, 97}}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Model model = load(dir, test::constant_outputs_net(c.outputs));
    auto vocab = build_vocab(model, dictionary(96), "rec");
    ASSERT_TRUE(vocab.ok()) << vocab.error();
    EXPECT_EQ(vocab->has_space, c.has_space);
    EXPECT_EQ(vocab->base_len, 96u);
    EXPECT_EQ(vocab->classes(), c.has_space ? 98u : 97u);
    EXPECT_EQ(vocab->entries.front(), "e0");
    EXPECT_EQ(vocab->entries.back(), c.has_space ? " " : "e95");
    // The warm-up plan stays cached.
    ASSERT_EQ(test::plans(model).size(), 1u);
    EXPECT_EQ(test::plans(model)[0].h, 48u);
    EXPECT_EQ(test::plans(model)[0].w, 320u);
  }
}

TEST(BuildVocabTest, NoMatchingClassCountListsTheCandidates) {
  struct Case {
    Shapes outputs;
    std::size_t entries;
    std::string message;
  };
  // The bracketed list holds the last dimension of each [1, T, C] output in order, and outputs of
  // other shapes leave it empty. The two counts offered are entries + 1 and entries + 2.
  const std::vector<Case> cases = {
      {{{1, 40, 99}}, 96, "rec 的输出末维 [99] 与词表 96 条对不上（应为 97 或 98）"},
      {{{2, 40, 97}, {40, 97}}, 96, "rec 的输出末维 [] 与词表 96 条对不上（应为 97 或 98）"},
      {{{1, 3, 97}, {1, 5, 40}}, 10, "rec 的输出末维 [97, 40] 与词表 10 条对不上（应为 11 或 12）"},
      {{}, 1, "rec 的输出末维 [] 与词表 1 条对不上（应为 2 或 3）"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Model model = load(dir, test::constant_outputs_net(c.outputs));
    auto vocab = build_vocab(model, dictionary(c.entries), "rec");
    ASSERT_FALSE(vocab.ok());
    EXPECT_EQ(vocab.error(), c.message);
  }
}

TEST(BuildVocabTest, PlanFailureIsTheWarmUpMessage) {
  test::TempDir dir;
  Model model = load(dir, test::no_inputs_net());
  auto vocab = build_vocab(model, dictionary(2), "rec-ko");
  ASSERT_FALSE(vocab.ok());
  // An rfind at 0 tests only that the message starts with this prefix, since the plan error after
  // it varies. A failed plan leaves nothing cached.
  EXPECT_EQ(vocab.error().rfind("rec-ko 热身失败：rec 在 48×320 上构建计划失败：", 0), 0u) << vocab.error();
  EXPECT_TRUE(test::plans(model).empty());
}

// The network's integer output: x cast to int64.
onnx::ModelProto integer_output_net() {
  test::NetBuilder b;
  test::image_input(b);
  b.int_attr(b.node("Cast", {"x"}, {"y"}), "to", onnx::TensorProto::INT64);
  b.output("y", onnx::TensorProto::INT64, {}, false);
  return b.proto();
}

TEST(BuildVocabTest, RunFailureIsTheWarmUpRunMessage) {
  struct Case {
    onnx::ModelProto net;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {test::two_inputs_net(), "rec 热身推理失败：推理失败："},
      {integer_output_net(), "rec 热身推理失败：输出不是 f32：element type INT64, expected FLOAT"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Model model = load(dir, c.net);
    auto vocab = build_vocab(model, dictionary(2), "rec");
    ASSERT_FALSE(vocab.ok());
    EXPECT_EQ(vocab.error().rfind(c.prefix, 0), 0u) << vocab.error();
  }
}

TEST(BuildVocabTest, WarmUpInputIsAllZeros) {
  // Output [1, 1, C] with C = 3 + (1 when the input sums to 0): only an
  // all-zero input gives the class count that matches two entries.
  test::NetBuilder b;
  test::image_input(b);
  // keepdims 0 reduces x to a scalar sum.
  b.int_attr(b.node("ReduceSum", {"x"}, {"sum"}), "keepdims", 0);
  b.f32("zero", {}, {0.0f});
  b.node("Equal", {"sum", "zero"}, {"is_zero"});
  b.int_attr(b.node("Cast", {"is_zero"}, {"extra"}), "to", onnx::TensorProto::INT64);
  b.i64("three", {}, {3});
  b.node("Add", {"three", "extra"}, {"c"});
  b.i64("one_one", {2}, {1, 1});
  b.i64("axis0", {1}, {0});
  b.node("Unsqueeze", {"c", "axis0"}, {"c1"});
  b.int_attr(b.node("Concat", {"one_one", "c1"}, {"shape"}), "axis", 0);
  b.f32("half", {}, {0.5f});
  // Expand broadcasts 0.5 to [1, 1, c]. c = 4 only for an all-zero input, and with two entries
  // that is 2 + 2, the space case checked below.
  b.node("Expand", {"half", "shape"}, {"y"});
  b.output("y", onnx::TensorProto::FLOAT, {}, false);
  test::TempDir dir;
  Model model = load(dir, b.proto());
  auto vocab = build_vocab(model, dictionary(2), "rec");
  ASSERT_TRUE(vocab.ok()) << vocab.error();
  EXPECT_TRUE(vocab->has_space);
}

}  // namespace
}  // namespace vorn::ocr
