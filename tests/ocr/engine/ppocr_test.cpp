// End to end on the public PP-OCRv4 networks that set-up places in
// VORN_MODELS_DIR: a rendered page of clean Latin and Chinese lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/engine/dict.h"
#include "ocr/engine/engine.h"
#include "ocr/engine/vocab.h"

namespace vorn::ocr {
namespace {

// Both paths come from macros the build must define, so the test needs the models set up and the
// fixture picture in the source tree.
const std::string kModels = VORN_MODELS_DIR;
const std::string kPage = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/lines.png";

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; a failed load is still recorded as a test failure.
Engine load_engine() {
  auto det = Model::load(kModels + "/det.onnx", "det", RunMode::Solo);
  EXPECT_TRUE(det.ok()) << det.error();
  auto rec = Model::load(kModels + "/rec.onnx", "rec");
  EXPECT_TRUE(rec.ok()) << rec.error();
  auto dictionary = load_dictionary(kModels + "/rec.dict.txt");
  EXPECT_TRUE(dictionary.ok()) << dictionary.error();
  auto vocab = build_vocab(*rec, std::move(*dictionary), "rec");
  EXPECT_TRUE(vocab.ok()) << vocab.error();
  // Plans are cleared only after build_vocab has used the recognition model.
  rec->clear_plans();
  return Engine{std::move(*det), Recognizer{std::move(*rec), std::move(*vocab)}, std::nullopt, EngineConfig{}};
}

TEST(PpOcrTest, RenderedLinesAreReadExactlyAndJudgedLocal) {
  Engine engine = load_engine();
  EXPECT_EQ(engine.rec.vocab.classes(), 6625u);
  EXPECT_TRUE(engine.rec.vocab.has_space);
  auto r = engine.recognize(kPage);
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> texts;
  for (const auto& b : r->blocks) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"BudgetReview2025", "Room305", "今天下午三点开会",
                                             "项目进度正常"}));
  EXPECT_EQ(r->det_n, 4u);
  // The streamed reason text is evaluated only when the expectation fails, that is when a reason
  // is present, so the dereference always has a value.
  EXPECT_FALSE(r->reason.has_value()) << cloud_reason_text(*r->reason);
  EXPECT_EQ(r->width, 560u);
  EXPECT_EQ(r->height, 260u);
  for (const auto& b : r->blocks) {
    EXPECT_GT(b.confidence, 0.9f) << b.text;
    EXPECT_LT(b.bbox[0], 0.1f) << b.text;  // every line starts near the left edge
  }
}

}  // namespace
}  // namespace vorn::ocr
