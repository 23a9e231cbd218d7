#include "ocr/engine/engine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <tbb/info.h>

#include "common/text.h"
#include "ocr/engine/buckets.h"
#include "ocr/engine/ctc.h"
#include "ocr/engine/det.h"
#include "ocr/engine/det_input.h"
#include "ocr/engine/ink_ratio.h"
#include "ocr/engine/parallel.h"
#include "ocr/engine/rec_input.h"
#include "ocr/messages.h"
#include "ocr/runtime/tensor.h"

namespace vorn::ocr {

Result<Recognition> Engine::recognize(const std::string& path) {
  // 1. Decode the file into an 8-bit RGB picture.
  auto decoded = load_rgb_image(path);
  if (!decoded) return std::move(decoded).take_error();
  const RgbImage& image = *decoded;
  const std::uint32_t w = image.width, h = image.height;

  // 2. Ink ratio of the full-size picture.
  const float ink = ink_ratio(image);

  // 3. Detection input and the factors from detection pixels back to the picture.
  const DetSize det_size = det_input_size(w, h, config.max_side);
  const std::uint32_t W = det_size.width, H = det_size.height;
  const float sx = static_cast<float>(w) / static_cast<float>(W);
  const float sy = static_cast<float>(h) / static_cast<float>(H);

  // 4. Detector run: the H x W text probability map.
  auto map = run_detector(det, det_input_tensor(image, W, H), H, W);
  if (!map) return std::move(map).take_error();

  // 5. Kept boxes in reading order, at most max_boxes.
  const std::vector<DetBox> boxes = boxes_from_map(*map, H, W, config);

  // 6. No box: the no-box rule answers without any recognition work.
  if (boxes.empty()) {
    return Recognition{{}, 0, ink, w, h, no_box_reason(ink, config.ink_ratio_min)};
  }

  // 7. Each kept box's crop size; its pixels are cut when its line is
  // recognised and dropped once its input is built, so only the lines in
  // flight hold line images, however large the picture.
  const LineCuts cuts{boxes, sx, sy, image, crop_sizes(boxes, sx, sy), stage_memory(W, H)};

  // 8. Main recognition pass: one reading per kept box, batch by width bucket.
  std::vector<LineText> lines(boxes.size());
  auto main_pass = recognize_in_buckets(rec, index_sequence(boxes.size()), cuts);
  if (!main_pass) return std::move(main_pass).take_error();
  for (LineResult& r : *main_pass) lines[r.index] = std::move(r.reading);

  // 9. Korean pass over the weak lines; a strictly better reading wins.
  if (korean) {
    const std::vector<std::size_t> weak = low_confidence_lines(lines);
    if (!weak.empty()) {
      auto second = korean_pass(*this, cuts, weak);
      if (!second) return std::move(second).take_error();
      merge_korean(lines, *second);
    }
  }

  // 10. Blocks in picture fractions and one LineStats per line.
  CollectedBlocks collected = collect_blocks(boxes, lines, w, h, W, H);

  // 11. The verdict over all kept lines.
  const std::optional<CloudReason> reason = cloud_reason(collected.stats, boxes.size(), config.verdict);

  // 12. The answer.
  return Recognition{std::move(collected.blocks), boxes.size(), ink, w, h, reason};
}

void Engine::unload() {
  det.clear_plans();
  rec.model.clear_plans();
  if (korean) korean->model.clear_plans();
  release_plan_memory();
}

Result<std::vector<float>> run_detector(Model& det, std::span<const float> input, std::uint32_t H,
                                        std::uint32_t W) {
  auto plan = det.plan_for(H, W);
  if (!plan) return std::move(plan).take_error();
  auto outputs = run_plan(**plan, input, H, W);
  if (!outputs) return std::move(outputs).take_error();
  if (outputs->size() == 0) return err(msg::DET_WITHOUT_OUTPUTS);
  // Only output 0 is the map; the others are dropped unchecked.
  auto map = outputs->view(0);
  if (!map) return std::move(map).take_error();
  const std::vector<std::uint64_t>& shape = map->shape;
  if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1) {
    return err(fill(msg::DET_OUTPUT_SHAPE, dims_text(shape)));
  }
  if (shape[2] != H || shape[3] != W) {
    return err(fill(msg::DET_MAP_SIZE, shape[2], shape[3], H, W));
  }
  return std::vector<float>(map->data.begin(), map->data.end());
}

std::uint64_t rec_run_memory(std::uint32_t bucket) {
  return std::uint64_t{10} * 1024 * bucket + (std::uint64_t{2} << 20);
}

std::uint64_t stage_memory(std::uint32_t W, std::uint32_t H) {
  const std::uint64_t scaled = STAGE_BYTES_PER_DET_PIXEL * W * H;
  return std::clamp(scaled, STAGE_MEMORY_MIN, STAGE_MEMORY_MAX);
}

std::vector<CropSize> crop_sizes(const std::vector<DetBox>& boxes, float sx, float sy) {
  std::vector<CropSize> sizes;
  sizes.reserve(boxes.size());
  for (const DetBox& box : boxes) sizes.push_back(crop_size(box, sx, sy));
  return sizes;
}

std::uint64_t line_memory(CropSize crop, std::uint32_t bucket) {
  const std::uint64_t cut = std::uint64_t{crop.width} * crop.height * 3;
  const std::uint64_t input = std::uint64_t{REC_HEIGHT} * bucket * 3 * sizeof(float);
  // The crop scaled to height 48 before it becomes the input.
  const std::uint64_t scaled = std::uint64_t{REC_HEIGHT} * bucket * 3;
  return cut + scaled + input + rec_run_memory(bucket);
}

std::size_t paired_runs(std::size_t lines, std::uint32_t bucket, std::uint64_t memory, std::size_t cores) {
  // Crops are small beside a run; the fit is judged on a line's input and run.
  const std::uint64_t each = line_memory(CropSize{1, 1}, bucket);
  const std::size_t at_once = static_cast<std::size_t>(std::max<std::uint64_t>(1, memory / each));
  // Pairs only pay where many lines queue for a few places: their plans
  // cost a session build per pair.
  if (lines <= 2 * at_once || at_once >= cores) return 0;
  return std::min(at_once, std::max<std::size_t>(1, cores / 2));
}

namespace {

// One line through one recogniser plan: its crop cut, its input built, the
// run, CTC decoding.
Result<LineResult> recognize_line(std::size_t i, const LineCuts& cuts, std::uint32_t bucket, const Plan& plan,
                                  const Vocab& vocab, const std::string& model) {
  // The scores are decoded where the runtime left them: a wide line's are
  // megabytes, and every line in flight would hold a copy.
  auto values = [&] {
    const std::vector<float> input = rec_input_tensor(crop_line(cuts.boxes[i], cuts.sx, cuts.sy, cuts.image), bucket);
    return run_plan(plan, input, REC_HEIGHT, bucket);
  }();
  if (!values) return std::move(values).take_error();
  auto outputs = values->views();
  if (!outputs) return std::move(outputs).take_error();
  auto ctc = pick_ctc_output(*outputs, vocab.classes(), model);
  if (!ctc) return std::move(ctc).take_error();
  return LineResult{i, ctc_greedy_decode((*outputs)[ctc->index].data, ctc->steps, ctc->classes, vocab.entries)};
}

// A run of sorted indices that share one bucket, with its plan.
struct Batch {
  std::size_t start = 0, end = 0;  // positions in the sorted indices
  std::uint32_t bucket = 0;
  PlanRef plan;
};

}  // namespace

Result<std::vector<LineResult>> recognize_in_buckets(Recognizer& recognizer, std::vector<std::size_t> indices,
                                                     const LineCuts& cuts) {
  order_by_width_bucket(indices, cuts.sizes);

  // The batches' plans, requested in ascending bucket order on this thread
  // and held for the stage, so a plan the cache evicts meanwhile stays valid.
  // A plan that cannot be built ends the requests; its error stands unless
  // a batch before it fails, as it would have with one stage per batch.
  std::vector<Batch> batches;
  std::optional<Err> plan_error;
  const std::size_t cores = static_cast<std::size_t>(tbb::info::default_concurrency());
  for (std::size_t start = 0; start < indices.size();) {
    const std::uint32_t bucket = width_bucket(cuts.sizes[indices[start]]);
    std::size_t end = start + 1;
    while (end < indices.size() && width_bucket(cuts.sizes[indices[end]]) == bucket) ++end;
    auto plan = recognizer.model.plan_for(REC_HEIGHT, bucket, paired_runs(end - start, bucket, cuts.memory, cores));
    if (!plan) {
      plan_error = std::move(plan).take_error();
      break;
    }
    batches.push_back(Batch{start, end, bucket, std::move(*plan)});
    start = end;
  }

  // The lines of every batch as one stage, the widest batch first, so a
  // wide line never runs alone at the end while the other cores idle. The
  // lines in flight together hold at most cuts.memory: their crops, inputs
  // and runs.
  const std::size_t n = batches.empty() ? 0 : batches.back().end;
  std::vector<std::size_t> group_of(n), start_order, weight(n);
  start_order.reserve(n);
  for (std::size_t g = batches.size(); g-- > 0;) {
    for (std::size_t k = batches[g].start; k < batches[g].end; ++k) {
      group_of[k] = g;
      weight[k] = line_memory(cuts.sizes[indices[k]], batches[g].bucket);
      start_order.push_back(k);
    }
  }
  auto lines = try_parallel_map_grouped<LineResult>(
      group_of, start_order, batches.size(),
      [&](std::size_t k) -> Result<LineResult> {
        const Batch& batch = batches[group_of[k]];
        return recognize_line(indices[k], cuts, batch.bucket, *batch.plan, recognizer.vocab,
                              recognizer.model.name());
      },
      InFlightBound{weight, cuts.memory});
  if (!lines) return std::move(lines).take_error();
  if (plan_error) return std::move(*plan_error);
  return lines;
}

std::vector<std::size_t> low_confidence_lines(const std::vector<LineText>& lines) {
  std::vector<std::size_t> weak;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].confidence < KOREAN_RETRY_CONF) weak.push_back(i);
  }
  return weak;
}

Result<std::vector<LineResult>> korean_pass(Engine& engine, const LineCuts& cuts,
                                            const std::vector<std::size_t>& positions) {
  return recognize_in_buckets(*engine.korean, positions, cuts);
}

void merge_korean(std::vector<LineText>& lines, const std::vector<LineResult>& korean) {
  for (const LineResult& r : korean) {
    LineText& line = lines[r.index];
    if (r.reading.confidence > line.confidence) line = r.reading;
  }
}

}  // namespace vorn::ocr
