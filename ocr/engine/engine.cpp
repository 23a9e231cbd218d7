#include "ocr/engine/engine.h"

#include <optional>
#include <utility>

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

  // 7. One upright crop per kept box, cut in parallel.
  const std::vector<LineCrop> crops = extract_line_crops(boxes, sx, sy, image);

  // 8. Main recognition pass: one reading per kept box, batch by width bucket.
  std::vector<LineText> lines(crops.size());
  auto main_pass = recognize_in_buckets(rec, index_sequence(crops.size()), crops);
  if (!main_pass) return std::move(main_pass).take_error();
  for (LineResult& r : *main_pass) lines[r.index] = std::move(r.reading);

  // 9. Korean pass over the weak lines; a strictly better reading wins.
  if (korean) {
    const std::vector<std::size_t> weak = low_confidence_lines(lines);
    if (!weak.empty()) {
      auto second = korean_pass(*this, crops, weak);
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
  // Only output 0 is the map; the others are dropped unconverted.
  auto first = run_plan_first_output(**plan, input, H, W);
  if (!first) return std::move(first).take_error();
  if (!*first) return err(msg::DET_WITHOUT_OUTPUTS);
  const std::vector<std::uint64_t>& shape = (*first)->shape;
  if (shape.size() != 4 || shape[0] != 1 || shape[1] != 1) {
    return err(fill(msg::DET_OUTPUT_SHAPE, dims_text(shape)));
  }
  if (shape[2] != H || shape[3] != W) {
    return err(fill(msg::DET_MAP_SIZE, shape[2], shape[3], H, W));
  }
  return std::move((*first)->data);
}

namespace {

// One crop through one recogniser plan: input tensor, run, CTC decoding.
Result<LineResult> recognize_crop(std::size_t i, const std::vector<LineCrop>& crops, std::uint32_t bucket,
                                  const Plan& plan, const Vocab& vocab, const std::string& model) {
  // The scores are decoded where the runtime left them: a wide line's are
  // megabytes, and every line in flight would hold a copy.
  auto values = [&] {
    const std::vector<float> input = rec_input_tensor(crops[i], bucket);
    return run_plan_in_place(plan, input, REC_HEIGHT, bucket);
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
                                                     const std::vector<LineCrop>& crops) {
  order_by_width_bucket(indices, crops);

  // The batches' plans, requested in ascending bucket order on this thread
  // and held for the stage, so a plan the cache evicts meanwhile stays valid.
  // A plan that cannot be built ends the requests; its error stands unless
  // a batch before it fails, as it would have with one stage per batch.
  std::vector<Batch> batches;
  std::optional<Err> plan_error;
  for (std::size_t start = 0; start < indices.size();) {
    const std::uint32_t bucket = width_bucket(crops[indices[start]]);
    std::size_t end = start + 1;
    while (end < indices.size() && width_bucket(crops[indices[end]]) == bucket) ++end;
    auto plan = recognizer.model.plan_for(REC_HEIGHT, bucket);
    if (!plan) {
      plan_error = std::move(plan).take_error();
      break;
    }
    batches.push_back(Batch{start, end, bucket, std::move(*plan)});
    start = end;
  }

  // The lines of narrower batches as one stage, the widest batch first, so a
  // wide line never runs alone at the end while the other cores idle. A
  // line's run holds memory in proportion to its width, so the stage keeps
  // at most MAX_WIDTH_IN_FLIGHT of width in flight and fills the remaining
  // threads with the widest lines that fit.
  auto line_of = [&](std::size_t g, std::size_t k) {
    return recognize_crop(indices[k], crops, batches[g].bucket, *batches[g].plan, recognizer.vocab,
                          recognizer.model.name());
  };
  std::size_t parallel_groups = 0;
  while (parallel_groups < batches.size() && !runs_solo(*batches[parallel_groups].plan)) ++parallel_groups;
  const std::size_t n = parallel_groups == 0 ? 0 : batches[parallel_groups - 1].end;
  std::vector<std::size_t> group_of(n), start_order, width(n);
  start_order.reserve(n);
  for (std::size_t g = parallel_groups; g-- > 0;) {
    for (std::size_t k = batches[g].start; k < batches[g].end; ++k) {
      group_of[k] = g;
      width[k] = batches[g].bucket;
      start_order.push_back(k);
    }
  }
  auto lines = try_parallel_map_grouped<LineResult>(
      group_of, start_order, parallel_groups,
      [&](std::size_t k) -> Result<LineResult> { return line_of(group_of[k], k); },
      InFlightBound{width, MAX_WIDTH_IN_FLIGHT});
  if (!lines) return std::move(lines).take_error();

  // The batches whose plans spread one run over all cores (the widest
  // lines): their lines one after another on this thread, after the
  // narrower ones, in the order their stages would have come.
  for (std::size_t g = parallel_groups; g < batches.size(); ++g) {
    for (std::size_t k = batches[g].start; k < batches[g].end; ++k) {
      auto line = line_of(g, k);
      if (!line) return std::move(line).take_error();
      lines->push_back(std::move(*line));
    }
  }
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

Result<std::vector<LineResult>> korean_pass(Engine& engine, const std::vector<LineCrop>& crops,
                                            const std::vector<std::size_t>& positions) {
  return recognize_in_buckets(*engine.korean, positions, crops);
}

void merge_korean(std::vector<LineText>& lines, const std::vector<LineResult>& korean) {
  for (const LineResult& r : korean) {
    LineText& line = lines[r.index];
    if (r.reading.confidence > line.confidence) line = r.reading;
  }
}

}  // namespace vorn::ocr
