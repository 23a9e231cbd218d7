/*
 * Loads the detector and the recognisers of one directory into an Engine and hands back the first
 * failing step's error unchanged. load_engine loads the detector, then the main recogniser through
 * load_recognizer, warms the detector up on a small square, drops its cached plans, and adds the
 * second recogniser only when its network file is present.
 */
#include "ocr/engine/model_dir.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "common/text.h"
#include "ocr/engine/dict.h"
#include "ocr/engine/vocab.h"
#include "ocr/messages.h"
#include "ocr/runtime/model.h"

namespace vorn::ocr {

namespace {

bool entry_exists(const std::string& path) {
  struct stat st {};
  // Any successful stat counts, whatever the kind of entry.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string join_path(const std::string& dir, const std::string& file) {
  // For example "models/" and "det.onnx" give "models/det.onnx", while an empty dir gives
  // "/det.onnx".
  if (!dir.empty() && dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

Result<Recognizer> load_recognizer(const std::string& dir, const std::string& stem) {
  auto model = Model::load(join_path(dir, stem + ".onnx"), stem, RunMode::Concurrent);
  if (!model.ok()) return std::move(model).take_error();
  auto entries = load_dictionary(join_path(dir, stem + ".dict.txt"));
  if (!entries.ok()) return std::move(entries).take_error();
  auto vocab = build_vocab(*model, std::move(*entries), stem);
  if (!vocab.ok()) return std::move(vocab).take_error();
  // Drops the plans cached while build_vocab checked the model against the dictionary, so the
  // recogniser starts with none.
  model->clear_plans();
  return Recognizer{std::move(*model), std::move(*vocab)};
}

Result<Engine> load_engine(const std::string& dir) {
  auto det = Model::load(join_path(dir, "det.onnx"), "det", RunMode::Solo);
  if (!det.ok()) return std::move(det).take_error();
  auto rec = load_recognizer(dir, "rec");
  if (!rec.ok()) return std::move(rec).take_error();
  {
    // The inner braces end the warm-up result's life before clear_plans runs.
    auto warm = det->plan_for(DET_WARMUP_SIDE, DET_WARMUP_SIDE);
    if (!warm.ok()) return err(fill(msg::DET_WARMUP_FAILED, warm.error()));
  }
  det->clear_plans();
  std::optional<Recognizer> korean;
  if (entry_exists(join_path(dir, "rec-ko.onnx"))) {
    auto ko = load_recognizer(dir, "rec-ko");
    if (!ko.ok()) return std::move(ko).take_error();
    korean = std::move(*ko);
  }
  return Engine{std::move(*det), std::move(*rec), std::move(korean), EngineConfig{}};
}

}  // namespace vorn::ocr
