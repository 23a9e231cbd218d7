// The recognition engine: one image file in, text blocks, statistics and a
// local/cloud verdict out. Decoding, detection, line crops, width-batched
// recognition, the optional Korean pass over weak lines, blocks and verdict.
//
// Threading: Engine::recognize and Engine::unload need the engine
// exclusively (the request loop owns it) and run on the request thread.
// Inside recognize, the crops and each recognition pass run as ordered
// parallel maps on the shared oneTBB pool; plans are built only on the
// request thread, before each stage, and the stages never overlap. The
// detector runs alone on the request thread with the runtime's own pool
// (load it with RunMode::Solo); recognisers run one line per pool thread
// (RunMode::Concurrent), so the two never oversubscribe the cores. Their
// widest lines (SOLO_LINE_WIDTH) run Solo too, one after another on the
// request thread once the narrower lines' stage has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "ocr/engine/config.h"
#include "ocr/engine/dict.h"
#include "ocr/engine/line_crop.h"
#include "ocr/engine/lines.h"
#include "ocr/engine/verdict.h"
#include "ocr/runtime/model.h"

namespace vorn::ocr {

// Recognition plans at least this wide run Solo (load recognisers with it):
// a 3200-wide line takes about 0.55 s on one core, about four times longer
// than on all eight, and holds about 30 MB while it runs, so these lines go
// one at a time on all cores instead of side by side on one core each.
inline constexpr std::uint64_t SOLO_LINE_WIDTH = 3200;

// A line's run holds memory in proportion to its input width (about 9 KB
// per column); a recognition stage keeps at most this much width in flight.
// Seven 1600-wide lines: at 9600 a page of such lines left two cores idle
// and ran 5-10 % slower for a few MB less at peak.
inline constexpr std::size_t MAX_WIDTH_IN_FLIGHT = 11200;

// Lines whose confidence is below this get the Korean pass. Separate from
// the verdict's line_conf_min although the value is the same.
inline constexpr float KOREAN_RETRY_CONF = 0.6f;

// A recognition network with its vocabulary; never changed after start-up
// except for the model's plan cache.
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

// Recognises the crops at `indices` with `recognizer`. The plan of each
// width bucket present is requested on the calling thread in ascending
// bucket order and held; then the crops of buckets whose plans run
// concurrently go as one parallel stage, widest bucket first, with at most
// MAX_WIDTH_IN_FLIGHT of bucket width running at once; then the crops of
// buckets whose plans run Solo, one after another on the calling thread.
// Results come in batch order (buckets ascending). The error is the one a
// stage per bucket, run in ascending order, would have given: the lowest
// failing bucket's run error, else the first plan failure.
Result<std::vector<LineResult>> recognize_in_buckets(Recognizer& recognizer, std::vector<std::size_t> indices,
                                                     const std::vector<LineCrop>& crops);

// Positions, ascending, whose confidence is below KOREAN_RETRY_CONF (NaN
// is not below).
std::vector<std::size_t> low_confidence_lines(const std::vector<LineText>& lines);

// The Korean recogniser over the crops at `positions`. Precondition:
// engine.korean is present.
Result<std::vector<LineResult>> korean_pass(Engine& engine, const std::vector<LineCrop>& crops,
                                            const std::vector<std::size_t>& positions);

// A Korean reading replaces a line's text and confidence only when its
// confidence is strictly higher.
void merge_korean(std::vector<LineText>& lines, const std::vector<LineResult>& korean);

}  // namespace vorn::ocr
