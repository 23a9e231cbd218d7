/*
 * Tests the rules that choose between the verdicts local and cloud, and collect_blocks, which
 * turns detection boxes and recognised lines into normalised blocks and per-line stats. The
 * cloud_reason cases put each threshold of the default VerdictThresholds exactly at its limit and
 * one step past it. A sweep checks that the 10th-percentile index is the line count divided by
 * ten. The collect_blocks cases trace how a box is scaled from the detection input to the image,
 * how it is clamped to the image edges, and the area fraction that the density rule uses.
 */
#include "ocr/engine/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace vorn::ocr {
namespace {

// The cases below place its limits at confidence 0.6, coverage 0.8, 10th percentile 0.4 and
// density 200 characters per unit of area.
const VerdictThresholds kLimits{};

// area defaults to zero, which the cases show skips the density test.
LineStats line(std::uint64_t chars, float conf, float area = 0.0f) { return LineStats{chars, conf, area}; }

// Uses the line count as det_n, so coverage is measured over the lines themselves.
std::optional<CloudReason> reason_of(const std::vector<LineStats>& s) {
  return cloud_reason(s, s.size(), kLimits);
}

// angle defaults to 0, an axis-aligned box, and the last field is always 0.9.
DetBox box(float cx, float cy, float w, float h, float angle = 0.0f) {
  return DetBox{cx, cy, w, h, angle, 0.9f};
}

// ---- texts and the no-box rule ----

TEST(CloudReasonText, IndicesAndTexts) {
  // Fixes the enum's numeric values as well as their texts.
  EXPECT_EQ(static_cast<int>(CloudReason::NoBoxesButInked), 0);
  EXPECT_EQ(static_cast<int>(CloudReason::LowCoverage), 1);
  EXPECT_EQ(static_cast<int>(CloudReason::LowP10), 2);
  EXPECT_EQ(static_cast<int>(CloudReason::LowDensity), 3);
  EXPECT_EQ(cloud_reason_text(CloudReason::NoBoxesButInked), "no_boxes_but_inked");
  EXPECT_EQ(cloud_reason_text(CloudReason::LowCoverage), "low_coverage");
  EXPECT_EQ(cloud_reason_text(CloudReason::LowP10), "low_p10");
  EXPECT_EQ(cloud_reason_text(CloudReason::LowDensity), "low_density");
  EXPECT_EQ(verdict_text(verdict_of(std::nullopt)), "local");
  EXPECT_EQ(verdict_text(verdict_of(CloudReason::LowP10)), "cloud");
}

TEST(NoBoxRule, InkRatioAtTheLimitIsLocal) {
  const EngineConfig cfg;
  // The rule fires only when the ink ratio is strictly above the limit, so 0.01 itself and 0 both
  // stay local.
  EXPECT_EQ(no_box_reason(0.01f, cfg.ink_ratio_min), std::nullopt);
  EXPECT_EQ(no_box_reason(0.0f, cfg.ink_ratio_min), std::nullopt);
  EXPECT_EQ(no_box_reason(0.0100001f, cfg.ink_ratio_min), CloudReason::NoBoxesButInked);
}

// ---- cloud_reason ----

// The twelve-box example: two empty lines, then ten lines of five characters
// whose lowest confidence is `last`.
std::vector<LineStats> twelve_boxes(float last) {
  // The two empty lines count toward the twelve boxes, but their confidence is 0.0.
  std::vector<LineStats> s = {line(0, 0.0f), line(0, 0.0f)};
  // With last = 0.5, nine of the twelve lines reach 0.6 (coverage 0.75). With last = 0.6, ten do
  // (about 0.83).
  for (float c : {0.95f, 0.9f, 0.9f, 0.85f, 0.8f, 0.8f, 0.75f, 0.7f, 0.65f, last}) s.push_back(line(5, c, 0.01f));
  return s;
}

TEST(CloudReason, EachRuleAtAndPastItsLimit) {
  struct Case {
    const char* what;
    std::vector<LineStats> stats;
    std::optional<std::uint64_t> det_n;  // stats.size() when not given
    std::optional<CloudReason> want;
  };
  // Stepping toward 0 gives the largest float below the limit, so a case using it sits exactly one
  // step past the limit.
  const float below_06 = std::nextafter(0.6f, 0.0f);
  const float below_04 = std::nextafter(0.4f, 0.0f);
  const std::vector<LineStats> four_confident = {line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, 0.9f)};
  const std::vector<Case> cases = {
      {"twelve boxes, 9 / 12 = 0.75 confident", twelve_boxes(0.5f), {}, CloudReason::LowCoverage},
      // Coverage 10 / 12 passes; k = 1 picks the second empty line's 0.0.
      {"twelve boxes with ten confident", twelve_boxes(0.6f), {}, CloudReason::LowP10},
      {"all lines empty", {line(0, 0.9f, 0.1f), line(0, 0.95f, 0.1f), line(0, 0.0f, 0.1f)}, {},
       CloudReason::LowCoverage},
      // 1 char / 0.005 = 200 exactly in floats: not below the limit.
      {"one line at the confidence limit, density at its limit", {line(1, 0.6f, 0.005f)}, {}, std::nullopt},
      {"one line at the confidence limit, density below", {line(1, 0.6f, 0.0051f)}, {}, CloudReason::LowDensity},
      {"one line just below the confidence limit", {line(1, below_06, 0.005f)}, {}, CloudReason::LowCoverage},
      // 4 / 5 = 0.8; p10 0.5; no area.
      {"coverage exactly at the limit",
       {line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, 0.5f)}, {}, std::nullopt},
      {"coverage over det_n equal to the lines", four_confident, 4u, std::nullopt},
      {"coverage over det_n above the lines", four_confident, 6u, CloudReason::LowCoverage},
      {"a confidence that is not a number is not confident", {line(2, 0.9f), line(2, 0.9f), line(2, NAN)}, {},
       CloudReason::LowCoverage},
      {"10th percentile at the limit", {line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, 0.4f)},
       {}, std::nullopt},
      {"10th percentile just below the limit",
       {line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, 0.9f), line(2, below_04)}, {}, CloudReason::LowP10},
      // Areas summing to 2^-23 exactly: no density test, so no reason.
      {"area sum of 2^-23 skips the density test", {line(1, 0.9f, EPS / 2), line(1, 0.9f, EPS / 2)}, {},
       std::nullopt},
      {"zero area skips the density test", {line(1, 0.9f, 0.0f)}, {}, std::nullopt},
      // 100 chars over 0.5 = 200: passes; 99 chars: low.
      {"density sums characters over areas, at the limit", {line(60, 0.9f, 0.25f), line(40, 0.9f, 0.25f)}, {},
       std::nullopt},
      {"density sums characters over areas, below", {line(59, 0.9f, 0.25f), line(40, 0.9f, 0.25f)}, {},
       CloudReason::LowDensity},
  };
  for (const Case& c : cases) {
    // When det_n is not given it falls back to the line count, the same as reason_of.
    EXPECT_EQ(cloud_reason(c.stats, c.det_n.value_or(c.stats.size()), kLimits), c.want) << c.what;
  }
}

TEST(CloudReason, PercentileIndexIsCountDividedByTen) {
  // For every n from 5 to 3000: n / 10 lines at 0.3 leave the k-th smallest
  // at 0.9 (no reason); one more line at 0.3 makes it 0.3 (LowP10).
  for (std::uint64_t n = 5; n <= 3000; ++n) {
    // With k low lines sorted first, the 0-based index k lands on the first 0.9. One more low line
    // moves that index onto a 0.3. For n = 25, k = 2.
    const std::uint64_t k = n / 10;
    std::vector<LineStats> s(n, line(3, 0.9f));
    // The stride of 7919 modulo n scatters the low lines through the vector instead of placing
    // them all at the front.
    for (std::uint64_t i = 0; i < k; ++i) s[(i * 7919) % n].conf = 0.3f;
    // Spread the low ones; a collision above would leave fewer than k.
    std::uint64_t low = 0;
    for (const LineStats& l : s) low += l.conf == 0.3f;
    // Any n whose count differs from k is skipped, not failed.
    if (low != k) continue;
    ASSERT_EQ(reason_of(s), std::nullopt) << "n " << n;
    // Lowers the first line still at 0.9, which makes k + 1 low lines.
    for (LineStats& l : s) {
      if (l.conf != 0.3f) {
        l.conf = 0.3f;
        break;
      }
    }
    ASSERT_EQ(reason_of(s), CloudReason::LowP10) << "n " << n;
  }
}

// ---- collect_blocks ----

TEST(CountScalars, CountsCodePointsNotBytes) {
  EXPECT_EQ(count_scalars("\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97"), 3u);  // three CJK characters
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(CollectBlocks, ScalesClampsAndNormalises) {
  // Image 200 x 100, detection input 64 x 32: sx = sy = 3.125.
  std::vector<DetBox> boxes = {box(10, 8, 8, 4)};
  std::vector<LineText> lines = {{"\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97", 0.75f}};
  auto out = collect_blocks(boxes, lines, 200, 100, 64, 32);
  ASSERT_EQ(out.blocks.size(), 1u);
  ASSERT_EQ(out.stats.size(), 1u);
  const Block& b = out.blocks[0];
  EXPECT_EQ(b.text, lines[0].text);
  EXPECT_EQ(b.confidence, 0.75f);
  // The box spans x 6 to 14 in the detection input. Times 3.125 that is 18.75 to 43.75, so the
  // width is 25, and both are divided by the image width of 200. In y, 6 to 10 becomes 18.75 to
  // 31.25, a height of 12.5.
  EXPECT_EQ(b.bbox[0], 18.75f / 200.0f);
  EXPECT_EQ(b.bbox[1], 18.75f / 100.0f);
  EXPECT_EQ(b.bbox[2], 25.0f / 200.0f);
  EXPECT_EQ(b.bbox[3], 12.5f / 100.0f);
  // chars counts code points, 3 here, not the string's 9 bytes.
  EXPECT_EQ(out.stats[0].chars, 3u);
  EXPECT_EQ(out.stats[0].conf, 0.75f);
  // The area is the box's 8 x 4 = 32 detection pixels over the 64 x 32 = 2048 input, without the
  // image scale.
  EXPECT_EQ(out.stats[0].area, 32.0f / 2048.0f);
}

TEST(CollectBlocks, EmptyLinesAreCountedButNotReported) {
  std::vector<DetBox> boxes = {box(10, 8, 8, 4), box(30, 8, 8, 4), box(50, 8, 8, 4)};
  std::vector<LineText> lines = {{"a", 0.9f}, {"", 0.0f}, {"b", 0.8f}};
  auto out = collect_blocks(boxes, lines, 64, 32, 64, 32);
  ASSERT_EQ(out.stats.size(), 3u);
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.blocks[0].text, "a");
  EXPECT_EQ(out.blocks[1].text, "b");
  // An empty text still gets a stats entry with 0 chars, which cloud_reason counts, but it gets no
  // block.
  EXPECT_EQ(out.stats[1].chars, 0u);
  EXPECT_EQ(out.stats[1].conf, 0.0f);
  EXPECT_EQ(out.stats[1].area, 32.0f / 2048.0f);
}

TEST(CollectBlocks, BoxBeyondRightAndBottomStopsAtTheEdge) {
  // x spans 50 to 70 and is clamped to 64, giving a width of 14/64 with the right edge exactly at
  // 1. In y, 25 to 35 is clamped to 32.
  std::vector<DetBox> boxes = {box(60, 30, 20, 10)};
  auto out = collect_blocks(boxes, {{"x", 0.9f}}, 64, 32, 64, 32);
  ASSERT_EQ(out.blocks.size(), 1u);
  const auto& bb = out.blocks[0].bbox;
  EXPECT_EQ(bb[0], 50.0f / 64.0f);
  EXPECT_EQ(bb[1], 25.0f / 32.0f);
  EXPECT_EQ(bb[0] + bb[2], 1.0f);
  EXPECT_EQ(bb[1] + bb[3], 1.0f);
}

TEST(CollectBlocks, BoxLeftOfTheImageHasZeroWidth) {
  // x spans -34 to -26, and both ends clamp to 0, leaving a zero width. y, 8 to 12, is kept.
  std::vector<DetBox> boxes = {box(-30, 10, 8, 4)};
  auto out = collect_blocks(boxes, {{"x", 0.9f}}, 64, 32, 64, 32);
  ASSERT_EQ(out.blocks.size(), 1u);
  EXPECT_EQ(out.blocks[0].bbox[0], 0.0f);
  EXPECT_EQ(out.blocks[0].bbox[2], 0.0f);
  EXPECT_EQ(out.blocks[0].bbox[1], 8.0f / 32.0f);
  EXPECT_EQ(out.blocks[0].bbox[3], 4.0f / 32.0f);
}

TEST(CollectBlocks, NotANumberCornersArePassedOver) {
  // Infinite sides at an angle: two corners have x NaN (inf - inf), the
  // others -inf and +inf; likewise for y. The box covers the whole image.
  std::vector<DetBox> boxes = {box(10, 10, INFINITY, INFINITY, 0.5f)};
  auto out = collect_blocks(boxes, {{"x", 0.9f}}, 64, 32, 64, 32);
  ASSERT_EQ(out.blocks.size(), 1u);
  const auto& bb = out.blocks[0].bbox;
  EXPECT_EQ(bb[0], 0.0f);
  EXPECT_EQ(bb[1], 0.0f);
  EXPECT_EQ(bb[2], 1.0f);
  EXPECT_EQ(bb[3], 1.0f);
}

TEST(CollectBlocks, AreaIsAFractionOfTheDetectionInput) {
  // The empty text drops the block, but the area still uses the box's size in detection pixels
  // over 32 x 32 = 1024, not over the 100 x 100 image.
  std::vector<DetBox> boxes = {box(10, 8, 12.876923f, 7.8769226f)};
  auto out = collect_blocks(boxes, {{"", 0.0f}}, 100, 100, 32, 32);
  ASSERT_EQ(out.stats.size(), 1u);
  EXPECT_EQ(out.stats[0].area, (12.876923f * 7.8769226f) / 1024.0f);
  EXPECT_TRUE(out.blocks.empty());
}

TEST(CollectBlocks, NoBoxesGiveEmptyLists) {
  auto out = collect_blocks({}, {}, 10, 10, 32, 32);
  EXPECT_TRUE(out.blocks.empty());
  EXPECT_TRUE(out.stats.empty());
}

}  // namespace
}  // namespace vorn::ocr
