// The recognition engine: one image file in, text blocks, statistics and a
// local/cloud verdict out. Decoding, detection, line crops, width-batched
// recognition, the optional Korean pass over weak lines, blocks and verdict.
//
// Threading: Engine::recognize and Engine::unload need the engine
// exclusively (the request loop owns it) and run on the request thread.
// Inside recognize, each recognition pass runs as one ordered parallel map
// on the shared oneTBB pool, each line cut from the picture by the pool
// thread that recognises it; plans are built only on the request thread,
// before each stage, and the stages never overlap. The detector runs alone
// on the request thread with the runtime's own pool (load it with
// RunMode::Solo); recognisers run one line per pool thread
// (RunMode::Concurrent), so the two never oversubscribe the cores. Where
// many lines of one width queue for the few that memory lets run at once,
// their plan runs Paired instead: each of those runs on two cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/engine/config.h"
#include "ocr/engine/line_crop.h"
#include "ocr/engine/lines.h"
#include "ocr/engine/verdict.h"
#include "ocr/engine/vocab.h"
#include "ocr/runtime/model.h"

namespace vorn::ocr {

// What one recognition run holds while it runs, for an input `bucket`
// columns wide: its intermediate values and outputs, measured on the
// PP-OCRv4 recogniser (about 33 MiB at 3200 columns, 5 MiB at 320; the same
// on one core or two).
std::uint64_t rec_run_memory(std::uint32_t bucket);

// What the lines in flight of one recognition stage may hold together, for
// a page whose detection input is W x H: about 1.4 times what the
// detector's run on that input held (some 160 bytes a pixel), so that the
// stage mostly reuses the memory the detection run left in the runtime's
// arena, within [STAGE_MEMORY_MIN, STAGE_MEMORY_MAX]. A line heavier than
// the bound runs alone.
inline constexpr std::uint64_t STAGE_BYTES_PER_DET_PIXEL = 220;
inline constexpr std::uint64_t STAGE_MEMORY_MIN = std::uint64_t{64} << 20;
inline constexpr std::uint64_t STAGE_MEMORY_MAX = std::uint64_t{170} << 20;
std::uint64_t stage_memory(std::uint32_t W, std::uint32_t H);

// Lines whose confidence is below this get the Korean pass. Separate from
// the verdict's line_conf_min although the value is the same.
inline constexpr float KOREAN_RETRY_CONF = 0.6f;

// A recognition network with its vocabulary (load_recognizer in model_dir.h
// loads and checks one); never changed after start-up except for the model's
// plan cache.
struct Recognizer {
  Model model;
  Vocab vocab;
};

// The engine's answer for one image.
struct Recognition {
  std::vector<Block> blocks;  // reading order, one per kept box with text
  std::uint64_t det_n = 0;    // kept boxes, empty ones included
  float ink_ratio = 0.0f;
  std::uint32_t width = 0;  // decoded image, not the detection input
  std::uint32_t height = 0;
  std::optional<CloudReason> reason;
};

// The kept boxes of one request as line images still to be cut: each
// line's crop size comes from its box, its pixels from the picture only
// when its recognition starts. Borrows everything but the sizes.
struct LineCuts {
  const std::vector<DetBox>& boxes;
  float sx = 1.0f, sy = 1.0f;  // detection pixels to picture pixels
  const RgbImage& image;
  std::vector<CropSize> sizes;  // crop i's size, as crop_line cuts it
  std::uint64_t memory = STAGE_MEMORY_MIN;  // what the lines in flight may hold
};

// crop_size of every box.
std::vector<CropSize> crop_sizes(const std::vector<DetBox>& boxes, float sx, float sy);

// What a line in flight holds: its crop, the crop scaled to height 48, its
// input and its run.
std::uint64_t line_memory(CropSize crop, std::uint32_t bucket);

// How a batch of `lines` lines of `bucket` should run on `cores` cores
// when the lines in flight may hold `memory`: 0 for one core each, or the
// number of runs at once on two cores each (RunMode::Paired, at most
// cores / 2) when fewer of its lines fit at once than there are cores and
// more than twice as many queue. Pairs cost a session build each, so a
// batch of a few lines keeps one core each.
std::size_t paired_runs(std::size_t lines, std::uint32_t bucket, std::uint64_t memory, std::size_t cores);

struct Engine {
  Model det;                         // "det"
  Recognizer rec;                    // "rec"
  std::optional<Recognizer> korean;  // "rec-ko", when its network exists
  EngineConfig config;

  // The whole pipeline for the image file at `path`: a complete Recognition
  // or the first error text, never a partial result. Only the models' plan
  // caches change.
  Result<Recognition> recognize(const std::string& path);

  // Empties the plan caches of every model; the models stay loaded. The next
  // request builds its plans again and gives the same result.
  void unload();
};

// The detector run: plan for H x W, one run, output 0 as an H x W map.
// Fails with the plan or run texts of the model module, "模型没有任何输出",
// "det 输出形状应为 [1,1,H,W]，实得 {}" or "det 概率图 {}×{} 与输入 {}×{} 不同尺寸".
Result<std::vector<float>> run_detector(Model& det, std::span<const float> input, std::uint32_t H,
                                        std::uint32_t W);

// Recognises the lines at `indices` with `recognizer`. The plan of each
// width bucket present is requested on the calling thread in ascending
// bucket order (Paired as paired_runs says) and held; then every line goes
// in one parallel stage, widest bucket first, each cut, scaled and run on
// its pool thread, with at most cuts.memory of line_memory in flight. Results come in batch order
// (buckets ascending). The error is the one a stage per bucket, run in
// ascending order, would have given: the lowest failing bucket's run error,
// else the first plan failure.
Result<std::vector<LineResult>> recognize_in_buckets(Recognizer& recognizer, std::vector<std::size_t> indices,
                                                     const LineCuts& cuts);

// Positions, ascending, whose confidence is below KOREAN_RETRY_CONF (NaN
// is not below).
std::vector<std::size_t> low_confidence_lines(const std::vector<LineText>& lines);

// The Korean recogniser over the lines at `positions`, cut again.
// Precondition: engine.korean is present.
Result<std::vector<LineResult>> korean_pass(Engine& engine, const LineCuts& cuts,
                                            const std::vector<std::size_t>& positions);

// A Korean reading replaces a line's text and confidence only when its
// confidence is strictly higher.
void merge_korean(std::vector<LineText>& lines, const std::vector<LineResult>& korean);

}  // namespace vorn::ocr
