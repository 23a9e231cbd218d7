/*
 * Drives the OCR engine end to end over synthetic detector and recogniser networks, checking
 * reading order, box geometry, the Korean retry, error priority, plan caching and run modes. Each
 * test draws a page of black bars, loads an Engine with make_engine, and calls recognize on the
 * PNG path. The recognisers output a fixed class and confidence, so the expected letters follow
 * from the bucket or class chosen. The free helpers stage_memory, paired_runs,
 * low_confidence_lines and merge_korean are also checked directly with worked cases.
 */
#include "ocr/engine/engine.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/image/support/image_files.h"
#include "ocr/runtime/support/onnx_nets.h"
#include "ocr/runtime/support/plan_probe.h"
#include "tests/support/temp_dir.h"

namespace vorn::ocr {
namespace {

// Synthetic recognisers read with 26 letters: class k emits letter k.
std::vector<std::string> letters() {
  std::vector<std::string> v;
  for (char c = 'a'; c <= 'z'; ++c) v.emplace_back(1, c);
  return v;
}
// 26 letters plus one: the class count that a vocabulary of these letters without a space expects,
// and the one the CTC check reports as 27.
constexpr std::int64_t kClasses = 27;
// Worked values: bucket 320 gives class 2, "b"; 480 gives 3, "c"; 640 gives 4, "d"; 3200 gives 20,
// "t".
constexpr std::int64_t kByWidth = 0;  // class = bucket width / 160

struct Rect {
  std::uint32_t x, y, w, h;
};

// A page of the given grey with black rectangles, written as PNG.
std::string draw_page(const test::TempDir& dir, std::uint32_t width, std::uint32_t height,
                      const std::vector<Rect>& rects, std::uint8_t grey = 255) {
  test::PngLayout png;
  png.width = width;
  png.height = height;
  // Three samples per pixel, so a grey fills all of R, G and B alike, and a rectangle zeroes all
  // three channels.
  png.samples.assign(std::size_t{3} * width * height, grey);
  for (const Rect& r : rects) {
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y) {
      for (std::uint32_t x = r.x; x < r.x + r.w; ++x) {
        for (int c = 0; c < 3; ++c) png.samples[(std::size_t{y} * width + x) * 3 + c] = 0;
      }
    }
  }
  // Every call writes the same page.png in dir, so a later draw replaces the picture behind a path
  // returned earlier.
  const std::string path = dir.file("page.png");
  test::write_png(path, png);
  return path;
}

Model load(const test::TempDir& dir, const onnx::ModelProto& proto, const std::string& name,
           RunMode mode = RunMode::Concurrent) {
  // A failed load is reported as a test failure with the loader's message before value() is taken.
  auto model = Model::load(test::save_model(proto, dir.file(name + ".onnx")), name, mode);
  EXPECT_TRUE(model.ok()) << model.error();
  return std::move(model).value();
}


Engine make_engine(const test::TempDir& dir, const onnx::ModelProto& rec,
                   const std::optional<onnx::ModelProto>& korean = std::nullopt,
                   test::DetOutput det_form = test::DetOutput::Map) {
  // The detector loads Solo, while both recognisers keep the default Concurrent mode.
  Engine engine{load(dir, test::darkness_detector(det_form), "det", RunMode::Solo),
                Recognizer{load(dir, rec, "rec"), make_vocab(letters(), false)},
                std::nullopt, EngineConfig{}};
  if (korean) {
    engine.korean = Recognizer{load(dir, *korean, "rec-ko"), make_vocab(letters(), false)};
  }
  return engine;
}

std::vector<std::string> texts(const Recognition& r) {
  std::vector<std::string> out;
  for (const auto& b : r.blocks) out.push_back(b.text);
  return out;
}

std::vector<std::uint64_t> cached_widths(const Model& model) {
  std::vector<std::uint64_t> widths;
  // Widths come back in the order test::plans lists the cache entries, which the expectations
  // below rely on.
  for (const auto& entry : test::plans(model)) widths.push_back(entry.w);
  return widths;
}

// One bar in bucket 320 on a 640 x 160 page.
const std::vector<Rect> kOneLine = {{20, 20, 101, 21}};
// Bars in buckets 640, 320 and 480, top to bottom.
const std::vector<Rect> kThreeBuckets = {{20, 10, 501, 21}, {20, 60, 101, 21}, {20, 110, 301, 21}};

TEST(EngineTest, LinesComeBackInReadingOrderWhateverTheirBatch) {
  test::TempDir dir;
  Engine engine = make_engine(dir, test::class_net(kClasses, kByWidth, 0.9f));
  auto r = engine.recognize(draw_page(dir, 640, 160, kThreeBuckets));
  ASSERT_TRUE(r.ok()) << r.error();
  // Bucket 640 reads "d", 320 "b", 480 "c".
  EXPECT_EQ(texts(*r), (std::vector<std::string>{"d", "b", "c"}));
  EXPECT_EQ(r->det_n, 3u);
  EXPECT_EQ(r->width, 640u);
  EXPECT_EQ(r->height, 160u);
  for (const auto& b : r->blocks) EXPECT_FLOAT_EQ(b.confidence, 0.9f);
  // Plans were requested 320, 480, 640: the last two stay.
  EXPECT_EQ(cached_widths(engine.rec.model), (std::vector<std::uint64_t>{480, 640}));
  // The single detector plan is sized to the page itself, 160 high and 640 wide.
  ASSERT_EQ(test::plans(engine.det).size(), 1u);
  EXPECT_EQ(test::plans(engine.det)[0].h, 160u);
  EXPECT_EQ(test::plans(engine.det)[0].w, 640u);
}

TEST(EngineTest, BlockBoxIsTheGrownBoxInImageFractions) {
  test::TempDir dir;
  Engine engine = make_engine(dir, test::class_net(kClasses, 1, 0.9f));
  auto r = engine.recognize(draw_page(dir, 640, 160, kOneLine));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->blocks.size(), 1u);
  const auto& box = r->blocks[0].bbox;
  // The 100 x 20 rectangle grows by d = 100 * 20 * 1.4 / 240 on every side.
  const float d = 100.0f * 20.0f * 1.4f / 240.0f;
  EXPECT_NEAR(box[0], (20.0f - d) / 640.0f, 1e-4);
  EXPECT_NEAR(box[1], (20.0f - d) / 160.0f, 1e-4);
  EXPECT_NEAR(box[2], (100.0f + 2 * d) / 640.0f, 1e-4);
  EXPECT_NEAR(box[3], (20.0f + 2 * d) / 160.0f, 1e-4);
}

TEST(EngineTest, PageWithoutBoxesAnswersByInkAloneAndBuildsNoRecognitionPlan) {
  struct Case {
    std::uint8_t grey;
    std::optional<CloudReason> reason;
  };
  // Grey 200 is ink (luma below 250) but not dark enough for the detector.
  const std::vector<Case> cases = {{255, std::nullopt}, {200, CloudReason::NoBoxesButInked}};
  // Each case gets a fresh directory and engine so that the plan caches start empty.
  for (const auto& c : cases) {
    test::TempDir dir;
    Engine engine = make_engine(dir, test::class_net(kClasses, 1, 0.9f), test::class_net(kClasses, 2, 0.9f));
    auto r = engine.recognize(draw_page(dir, 64, 48, {}, c.grey));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->blocks.empty());
    EXPECT_EQ(r->det_n, 0u);
    EXPECT_EQ(r->reason, c.reason);
    // Every pixel of the page has the same grey, so the ratio is either all or nothing.
    EXPECT_FLOAT_EQ(r->ink_ratio, c.grey == 255 ? 0.0f : 1.0f);
    EXPECT_TRUE(test::plans(engine.rec.model).empty());
    EXPECT_TRUE(test::plans(engine.korean->model).empty());
  }
}

TEST(EngineTest, KoreanReadingReplacesOnlyWhenStrictlyMoreConfident) {
  struct Case {
    float main_conf;
    std::optional<float> korean_conf;  // none: no Korean recogniser
    std::string text;
    float conf;
    bool korean_ran;
  };
  // Fields are main confidence, Korean confidence, expected text, expected confidence and whether
  // the Korean plan was built. Class 1 reads "a" and class 2 reads "b", so "b" marks a Korean win.
  // At 0.55 against 0.55, the tie keeps the main reading.
  const std::vector<Case> cases = {
      {0.55f, 0.55f, "a", 0.55f, true},
      {0.55f, 0.56f, "b", 0.56f, true},
      {0.6f, 0.9f, "a", 0.6f, false},  // exactly 0.6 is not weak
      {0.3f, std::nullopt, "a", 0.3f, false},
      {0.0f, 0.1f, "b", 0.1f, true},  // an empty main reading is retried
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::optional<onnx::ModelProto> korean;
    if (c.korean_conf) korean = test::class_net(kClasses, 2, *c.korean_conf);
    Engine engine = make_engine(dir, test::class_net(kClasses, 1, c.main_conf), korean);
    auto r = engine.recognize(draw_page(dir, 640, 160, kOneLine));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->blocks.size(), 1u) << c.main_conf;
    EXPECT_EQ(r->blocks[0].text, c.text) << c.main_conf;
    EXPECT_EQ(r->blocks[0].confidence, c.conf) << c.main_conf;
    if (engine.korean) {
      // Exactly one Korean plan exists only when the Korean pass ran for the single line.
      EXPECT_EQ(test::plans(engine.korean->model).size(), c.korean_ran ? 1u : 0u);
    }
  }
}

TEST(EngineTest, EmptyMainReadingThatKoreanCannotBeatYieldsNoBlock) {
  test::TempDir dir;
  // Both readings are empty at confidence 0, and the tie leaves the line without text.
  Engine engine = make_engine(dir, test::class_net(kClasses, 1, 0.0f), test::class_net(kClasses, 2, 0.0f));
  auto r = engine.recognize(draw_page(dir, 640, 160, kOneLine));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->blocks.empty());
  EXPECT_EQ(r->det_n, 1u);
  // The box was found but no block came back, and this case is reported as LowCoverage.
  EXPECT_EQ(r->reason, CloudReason::LowCoverage);
}

TEST(EngineTest, KoreanPlanFailureFailsTheRequest) {
  test::TempDir dir;
  // The main reading at 0.3 is weak, so the Korean pass is attempted, and its network cannot be
  // planned.
  Engine engine = make_engine(dir, test::class_net(kClasses, 1, 0.3f), test::no_inputs_net());
  auto r = engine.recognize(draw_page(dir, 640, 160, kOneLine));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("rec-ko 在 48×320 上构建计划失败：", 0), 0u) << r.error();
}

TEST(EngineTest, RecognitionErrorOfACropFailsTheRequest) {
  test::TempDir dir;
  Engine engine = make_engine(dir, test::class_net(30, 1, 0.9f));  // 30 classes, vocabulary 27
  auto r = engine.recognize(draw_page(dir, 640, 160, kThreeBuckets));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "rec 的输出里没有 [1, T, 27] 形状的 CTC 张量；实得 [1, 1, 30]");
  // Every bucket's plan is requested, in ascending order, before the lines run.
  EXPECT_EQ(cached_widths(engine.rec.model), (std::vector<std::uint64_t>{480, 640}));
}

TEST(EngineTest, FailingBucketsReportTheNarrowestOnesErrorThoughTheWidestRunFirst) {
  test::TempDir dir;
  // Every bucket fails, each with its own width in the text.
  Engine engine = make_engine(dir, test::width_output_net());
  const std::string page = draw_page(dir, 640, 160, kThreeBuckets);
  // Every one of five rounds on the same engine must name the 320 bucket, not whichever bucket
  // happened to finish first.
  for (int round = 0; round < 5; ++round) {
    auto r = engine.recognize(page);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "rec 的输出里没有 [1, T, 27] 形状的 CTC 张量；实得 [1, 1, 320]");
  }
}

TEST(EngineTest, RunErrorOfAnEarlierBucketWinsOverALaterBucketsPlanFailure) {
  test::TempDir dir;
  // Builds only at width 320, where its output fails the CTC check.
  Engine engine = make_engine(dir, test::width_320_only_net());
  auto r = engine.recognize(draw_page(dir, 640, 160, kThreeBuckets));
  ASSERT_FALSE(r.ok());
  // The 480 plan fails after the 320 bucket has already run and failed, and the earlier run error
  // is the one reported.
  EXPECT_EQ(r.error(), "rec 的输出里没有 [1, T, 27] 形状的 CTC 张量；实得 [1, 3, 48, 320]");
  // Requests stopped at the first plan that failed.
  EXPECT_EQ(cached_widths(engine.rec.model), (std::vector<std::uint64_t>{320}));
}

// Three bars in bucket 3200, whose lines fit the stage's memory one at a
// time: they queue, and their plan runs Paired.
const std::vector<Rect> kQueuedWideLines = {{20, 20, 600, 5}, {20, 60, 600, 5}, {20, 100, 600, 5}};

TEST(EngineTest, QueuedWideLinesRunPairedWithTheSameResultsAndErrors) {
  test::TempDir dir;
  const std::string page = draw_page(dir, 640, 160, kQueuedWideLines);
  Engine engine = make_engine(dir, test::class_net(kClasses, kByWidth, 0.9f));
  auto r = engine.recognize(page);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(texts(*r), (std::vector<std::string>{"t", "t", "t"}));  // class 3200 / 160
  ASSERT_EQ(cached_widths(engine.rec.model), (std::vector<std::uint64_t>{3200}));
  EXPECT_EQ(test::plan_mode(*test::plans(engine.rec.model)[0].plan), RunMode::Paired);
  // A page of one such line keeps one core for it.
  auto one = engine.recognize(draw_page(dir, 640, 160, {kQueuedWideLines[0]}));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(texts(*one), (std::vector<std::string>{"t"}));
  EXPECT_EQ(test::plan_mode(*test::plans(engine.rec.model).back().plan), RunMode::Concurrent);

  Engine failing = make_engine(dir, test::width_output_net());
  // The single-line and three-line pages both fall in bucket 3200, so the failure names that
  // width.
  auto f = failing.recognize(page);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "rec 的输出里没有 [1, T, 27] 形状的 CTC 张量；实得 [1, 1, 3200]");
}

TEST(EngineTest, KoreanPassOfQueuedWideLinesReadsThemToo) {
  test::TempDir dir;
  // Main readings at 0.5 are all weak; Korean at 0.7 wins every line.
  Engine engine = make_engine(dir, test::class_net(kClasses, kByWidth, 0.5f), test::class_net(kClasses, 1, 0.7f));
  auto r = engine.recognize(draw_page(dir, 640, 160, kQueuedWideLines));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(texts(*r), (std::vector<std::string>{"a", "a", "a"}));
  EXPECT_EQ(test::plan_mode(*test::plans(engine.korean->model)[0].plan), RunMode::Paired);
}

// The stage's bound follows the detection input, within its limits.
TEST(EngineTest, StageMemoryFollowsTheDetectionInput) {
  // Small inputs are clamped up to the minimum, and 960 by 960 is clamped down to the maximum.
  EXPECT_EQ(stage_memory(32, 32), STAGE_MEMORY_MIN);
  EXPECT_EQ(stage_memory(960, 544), 114892800u);  // 220 bytes a pixel, about 110 MiB
  EXPECT_EQ(stage_memory(960, 960), STAGE_MEMORY_MAX);
  EXPECT_GT(stage_memory(960, 736), stage_memory(960, 544));
}

// Pairs only where many lines queue for fewer places than cores.
TEST(EngineTest, PairedRunsOnlyWhereManyLinesQueue) {
  // The memory of one line in bucket 3200 is the unit for counting places in the cases below.
  const std::uint64_t wide = line_memory(CropSize{1, 1}, 3200);
  struct Case {
    std::size_t lines;
    std::uint32_t bucket;
    std::uint64_t memory;
    std::size_t cores, pairs;
  };
  // With 59 lines on 8 cores, 4 places give 4 pairs, 3 give 3, and 7 are capped at 8 / 2 = 4. 8
  // lines fit twice 4 places and pair none, while 9 lines pair. 8 places match the 8 cores. Half a
  // line's memory still pairs once, and a single core never pairs.
  const std::vector<Case> cases = {
      {59, 3200, 4 * wide, 8, 4},  // a dense page: four places, four pairs
      {59, 3200, 3 * wide, 8, 3},  {59, 3200, 7 * wide, 8, 4},  // at most a pair per two cores
      {8, 3200, 4 * wide, 8, 0},   // twice the places: one core each
      {9, 3200, 4 * wide, 8, 4},   {59, 3200, 8 * wide, 8, 0},  // as many places as cores
      {59, 320, 4 * wide, 8, 0},   // narrow lines fit by the dozen
      {3, 3200, wide / 2, 8, 1},   {3, 3200, 4 * wide, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paired_runs(c.lines, c.bucket, c.memory, c.cores), c.pairs)
        << c.lines << " x " << c.bucket << " in " << c.memory << " on " << c.cores;
  }
}

TEST(EngineTest, DetectorOutputOfTheWrongFormFailsTheRequest) {
  struct Case {
    test::DetOutput form;
    std::string message;  // the whole text, or its start when it ends in "："
  };
  const std::vector<Case> cases = {
      {test::DetOutput::TwoMaps, "det 输出形状应为 [1,1,H,W]，实得 [1, 2, 160, 640]"},
      {test::DetOutput::FiveDims, "det 输出形状应为 [1,1,H,W]，实得 [1, 1, 160, 640, 1]"},
      {test::DetOutput::Quarter, "det 概率图 40×160 与输入 160×640 不同尺寸"},
      {test::DetOutput::None, "模型没有任何输出"},
      {test::DetOutput::Integer, "输出不是 f32："},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Engine engine = make_engine(dir, test::class_net(kClasses, 1, 0.9f), std::nullopt, c.form);
    auto r = engine.recognize(draw_page(dir, 640, 160, kOneLine));
    ASSERT_FALSE(r.ok());
    // Only the start of the message is fixed for the f32 case, so a match at position 0 is
    // required.
    if (c.message.ends_with("：")) {
      EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.message);
    }
    // A detector failure ends the request before any recognition plan is built.
    EXPECT_TRUE(test::plans(engine.rec.model).empty());
  }
}

TEST(EngineTest, UnreadableImageFailsWithTheDecoderMessage) {
  test::TempDir dir;
  Engine engine = make_engine(dir, test::class_net(kClasses, 1, 0.9f));
  const std::string missing = dir.file("missing.png");
  auto r = engine.recognize(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("读图 " + missing + " 失败：", 0), 0u) << r.error();
  // The decoder failure comes before detection, so no detector plan exists.
  EXPECT_TRUE(test::plans(engine.det).empty());
}

TEST(EngineTest, UnloadEmptiesEveryCacheAndTheNextRequestGivesTheSameResult) {
  test::TempDir dir;
  Engine engine = make_engine(dir, test::class_net(kClasses, kByWidth, 0.5f),
                              test::class_net(kClasses, kByWidth, 0.7f));
  const std::string page = draw_page(dir, 640, 160, kThreeBuckets);
  auto before = engine.recognize(page);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_FALSE(test::plans(engine.korean->model).empty());
  // Unload must drop the detector, main and Korean plans, and the next request must rebuild them
  // with identical results.
  engine.unload();
  EXPECT_TRUE(test::plans(engine.det).empty());
  EXPECT_TRUE(test::plans(engine.rec.model).empty());
  EXPECT_TRUE(test::plans(engine.korean->model).empty());
  auto after = engine.recognize(page);
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_EQ(after->blocks.size(), before->blocks.size());
  for (std::size_t i = 0; i < after->blocks.size(); ++i) {
    EXPECT_EQ(after->blocks[i].text, before->blocks[i].text);
    EXPECT_EQ(after->blocks[i].bbox, before->blocks[i].bbox);
    EXPECT_EQ(after->blocks[i].confidence, before->blocks[i].confidence);
  }
  EXPECT_EQ(after->det_n, before->det_n);
  EXPECT_EQ(after->reason, before->reason);
  EXPECT_EQ(after->ink_ratio, before->ink_ratio);
  // Every line was weak at 0.5 and the Korean readings at 0.7 won.
  EXPECT_EQ(texts(*after), (std::vector<std::string>{"d", "b", "c"}));
  for (const auto& b : after->blocks) EXPECT_FLOAT_EQ(b.confidence, 0.7f);
}

TEST(EngineTest, WeakLinesAreThoseStrictlyBelowTheRetryConfidence) {
  const std::vector<LineText> lines = {
      {"x", 0.59f}, {"x", 0.6f}, {"x", NAN}, {"", 0.0f}, {"x", 0.61f}, {"x", -1.0f}};
  // Index 2 is left out because a NaN compares false against the threshold. The empty reading at 0
  // and the negative confidence both count as weak.
  EXPECT_EQ(low_confidence_lines(lines), (std::vector<std::size_t>{0, 3, 5}));
  EXPECT_TRUE(low_confidence_lines({}).empty());
}

TEST(EngineTest, MergeKeepsTheMainReadingUnlessKoreanIsStrictlyBetter) {
  std::vector<LineText> lines = {{"a", 0.55f}, {"b", 0.55f}, {"", 0.0f}, {"d", 0.2f}, {"e", 0.9f}};
  const std::vector<LineResult> korean = {
      {0, {"A", 0.55f}}, {1, {"B", 0.56f}}, {2, {"", 0.1f}}, {3, {"D", 0.1f}}};
  merge_korean(lines, korean);
  const std::vector<std::pair<std::string, float>> expected = {
      {"a", 0.55f}, {"B", 0.56f}, {"", 0.1f}, {"d", 0.2f}, {"e", 0.9f}};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, expected[i].first) << i;
    EXPECT_EQ(lines[i].confidence, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace vorn::ocr
