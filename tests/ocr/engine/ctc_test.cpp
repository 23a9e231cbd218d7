/*
 * Tests ctc_greedy_decode, which takes a steps x classes score matrix, picks each step's best
 * class, drops blanks (class 0) and collapsed repeats, and maps class k to entries[k - 1]. It also
 * tests pick_ctc_output, which finds the first output shaped [1, T, classes]. Confidence is the
 * plain mean of the emitted steps' maxima. The helpers build row-major matrices with one_hot and
 * derive the step count from the matrix size.
 */
#include "ocr/engine/ctc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorn::ocr {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::vector<std::string> kEntries = {"a", "b", "c", "d", "e", "f", "g"};  // classes 1..7

// One step per winning class: `score` at the winner, 0.0 elsewhere.
std::vector<float> one_hot(const std::vector<int>& winners, std::size_t classes, float score = 1.0f) {
  // Row t starts at t * classes; decode divides the size by classes to get the step count back.
  std::vector<float> m(winners.size() * classes, 0.0f);
  for (std::size_t t = 0; t < winners.size(); ++t) m[t * classes + winners[t]] = score;
  return m;
}

LineText decode(const std::vector<float>& m, std::size_t classes,
                   const std::vector<std::string>& entries = kEntries) {
  // With zero classes, zero steps are passed instead of dividing by zero.
  return ctc_greedy_decode(m, classes == 0 ? 0 : m.size() / classes, classes, entries);
}

TEST(CtcGreedyDecode, RepeatsCollapseUnlessABlankSeparatesThem) {
  auto line = decode(one_hot({3, 3, 0, 3, 5, 5, 7}, 8), 8);
  EXPECT_EQ(line.text, "cceg");  // c, (c skipped), blank, c, e, (e skipped), g
  EXPECT_FLOAT_EQ(line.confidence, 1.0f);
}

TEST(CtcGreedyDecode, ConfidenceIsTheMeanOfEmittedMaximaOnly) {
  // Steps: class 1 at 0.9, a skipped repeat at 0.1, class 2 at 0.5.
  std::vector<float> m = {0.0f, 0.9f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.5f};
  // The repeat at 0.1 is skipped, so the mean is 0.7, not (0.9 + 0.1 + 0.5) / 3.
  auto line = decode(m, 3);
  EXPECT_EQ(line.text, "ab");
  EXPECT_FLOAT_EQ(line.confidence, (0.9f + 0.5f) / 2.0f);
}

TEST(CtcGreedyDecode, StepClassIsTheFirstMaximumAndNeverNaN) {
  struct Case {
    std::vector<float> step;
    std::string text;
  };
  // Ties go to the lower index, so {0.2, 0.4, 0.4} decodes class 1. NaN never wins, and a step
  // where nothing beats the start value falls back to the blank.
  const std::vector<Case> cases = {
      {{0.2f, 0.4f, 0.4f}, "a"},         // tie: first maximum
      {{kNaN, 0.1f, kNaN}, "a"},         // NaN never taken
      {{kNaN, kNaN, kNaN}, ""},          // all NaN: blank
      {{-kInf, -kInf, -kInf}, ""},       // nothing beats -inf: blank
      {{-5.0f, -3.0f, -4.0f}, "a"},      // negative scores used as they are
      {{0.1f, kNaN, 0.3f}, "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.step, 3).text, c.text) << testing::PrintToString(c.step);
  }
}

TEST(CtcGreedyDecode, ScoresAreNotNormalised) {
  // Two steps over three classes; maxima -0.5 and 3.0 enter the mean as they are.
  auto line = ctc_greedy_decode(std::vector<float>{-1.0f, -0.5f, -2.0f, 0.0f, 1.0f, 3.0f}, 2, 3, {"x", "y"});
  EXPECT_EQ(line.text, "xy");
  EXPECT_FLOAT_EQ(line.confidence, (-0.5f + 3.0f) / 2.0f);
}

TEST(CtcGreedyDecode, OnlyBlanksGiveEmptyTextAndZero) {
  // With nothing emitted the confidence is 0, not the NaN of 0 / 0.
  auto line = decode(one_hot({0, 0, 0}, 4), 4);
  EXPECT_EQ(line.text, "");
  EXPECT_EQ(line.confidence, 0.0f);
}

TEST(CtcGreedyDecode, NoStepsOrNoClassesGiveEmptyText) {
  auto none = ctc_greedy_decode({}, 0, 97, kEntries);
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.confidence, 0.0f);
  // Five steps with zero classes and an empty matrix still decode to nothing.
  auto zero_classes = ctc_greedy_decode({}, 5, 0, kEntries);
  EXPECT_EQ(zero_classes.text, "");
  EXPECT_EQ(zero_classes.confidence, 0.0f);
}

TEST(CtcGreedyDecode, ClassBeyondEntriesEmitsNothingButStillBlocksItsRepeat) {
  // Entries cover classes 1 and 2; class 3 has none.
  const std::vector<std::string> entries = {"x", "y"};
  // Steps 3, 1, 3, 3, 2 emit only x and y. Every score is 0.5, so the mean is 0.5 whether or not
  // the class-3 steps are counted.
  auto line = ctc_greedy_decode(one_hot({3, 1, 3, 3, 2}, 4, 0.5f), 5, 4, entries);
  EXPECT_EQ(line.text, "xy");
  EXPECT_FLOAT_EQ(line.confidence, 0.5f);
  // 1, 3, 1: the beyond-class in between ends the repeat of 1.
  auto split = ctc_greedy_decode(one_hot({1, 3, 1}, 4), 3, 4, entries);
  EXPECT_EQ(split.text, "xx");
}

TEST(CtcGreedyDecode, EmptyEntryCountsTowardsTheMean) {
  const std::vector<std::string> entries = {"", "z"};
  std::vector<float> m = {0.0f, 0.2f, 0.0f,   // class 1: empty entry, 0.2
                          0.0f, 0.0f, 0.8f};  // class 2: "z", 0.8
  // Class 1 adds no characters, but its 0.2 still enters the mean: (0.2 + 0.8) / 2 = 0.5.
  auto line = ctc_greedy_decode(m, 2, 3, entries);
  EXPECT_EQ(line.text, "z");
  EXPECT_FLOAT_EQ(line.confidence, 0.5f);
}

TEST(CtcGreedyDecode, MultiCharacterEntriesAppendWhole) {
  const std::vector<std::string> entries = {"ab", "\xE4\xB8\xAD"};
  // The blanks between steps let class 1 emit twice, and each entry is appended byte for byte.
  auto line = ctc_greedy_decode(one_hot({1, 0, 2, 0, 1}, 3), 5, 3, entries);
  EXPECT_EQ(line.text, "ab\xE4\xB8\xAD" "ab");
}

OutputView shaped(std::vector<std::uint64_t> shape) { return OutputView{std::move(shape), {}}; }

TEST(PickCtcOutput, FirstOutputShapedOneTByClassesWins) {
  // The first shape has 96 classes, so index 1 wins even though index 2 also fits.
  auto got = pick_ctc_output({shaped({1, 40, 96}), shaped({1, 40, 97}), shaped({1, 12, 97})}, 97, "rec");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->index, 1u);
  EXPECT_EQ(got->steps, 40u);
  EXPECT_EQ(got->classes, 97u);
}

TEST(PickCtcOutput, ZeroStepsAreAccepted) {
  auto got = pick_ctc_output({shaped({1, 0, 97})}, 97, "rec");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->steps, 0u);
  // Zero steps with a real class count decode to empty text.
  EXPECT_EQ(ctc_greedy_decode({}, got->steps, got->classes, kEntries).text, "");
}

TEST(PickCtcOutput, ListsEveryShapeWhenNoneFits) {
  struct Case {
    std::vector<OutputView> outputs;
    std::string shapes;
    std::string model;  // the message names the recogniser that failed
  };
  // The rejected shapes cover a batch other than 1, rank 2, rank 4, an empty shape and no outputs
  // at all. The message joins every shape with " / " and has nothing after its prefix when there
  // are no outputs.
  const std::vector<Case> cases = {
      {{shaped({1, 40, 96}), shaped({1, 40})}, "[1, 40, 96] / [1, 40]", "rec"},
      {{shaped({2, 40, 97}), shaped({40, 97}), shaped({1, 1, 40, 97})}, "[2, 40, 97] / [40, 97] / [1, 1, 40, 97]",
       "rec-ko"},
      {{shaped({})}, "[]", "rec"},
      {{}, "", "rec-ko"},
  };
  for (const auto& c : cases) {
    auto got = pick_ctc_output(c.outputs, 97, c.model);
    ASSERT_FALSE(got.ok()) << c.shapes;
    EXPECT_EQ(got.error(), c.model + " 的输出里没有 [1, T, 97] 形状的 CTC 张量；实得 " + c.shapes);
  }
}

}  // namespace
}  // namespace vorn::ocr
