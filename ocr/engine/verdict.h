// Result blocks and the local/cloud verdict: turns the kept boxes and their
// line texts into the blocks the host receives, gathers per-line statistics
// and decides whether the host should use a cloud recogniser instead.
// Pure functions on plain numbers: no state, no errors, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/engine/config.h"
#include "ocr/engine/geom.h"
#include "ocr/engine/lines.h"

namespace vorn::ocr {

// One recognised line as reported to the host.
struct Block {
  std::string text;  // UTF-8, never empty
  // Left, top, width, height of the line's axis-aligned bounding box; left
  // and width as fractions of the image width, top and height of its
  // height. Each in [0, 1].
  std::array<float, 4> bbox{};
  float confidence = 0.0f;
};

// Statistics of one kept line, whether or not its text is empty.
struct LineStats {
  std::uint64_t chars = 0;  // Unicode scalar values of the text
  float conf = 0.0f;
  float area = 0.0f;  // box area / detection input area
};

// Why the host should use a cloud recogniser. The values are the indices.
enum class CloudReason : std::uint8_t {
  NoBoxesButInked = 0,
  LowCoverage = 1,
  LowP10 = 2,
  LowDensity = 3,
};

// "no_boxes_but_inked", "low_coverage", "low_p10", "low_density".
std::string_view cloud_reason_text(CloudReason reason);

// "cloud" exactly when a reason is present, otherwise "local".
enum class Verdict : std::uint8_t { Local, Cloud };
inline Verdict verdict_of(std::optional<CloudReason> reason) {
  return reason ? Verdict::Cloud : Verdict::Local;
}
std::string_view verdict_text(Verdict verdict);  // "local" or "cloud"

// Number of Unicode scalar values of a UTF-8 text (bytes that are not
// continuation bytes).
std::uint64_t count_scalars(std::string_view utf8);

struct CollectedBlocks {
  std::vector<Block> blocks;     // one per box with non-empty text
  std::vector<LineStats> stats;  // one per box
};

// boxes: kept boxes in reading order, detection-input pixels; lines[i] is
// the reading of boxes[i] (same length). w, h: decoded image size; W, H:
// detection input size; all four > 0. Scales by sx = w/W, sy = h/H, clamps
// each box's bounding box to [0, w] x [0, h] (coordinates that are not a
// number are passed over) and reports empty lines in `stats` only.
CollectedBlocks collect_blocks(const std::vector<DetBox>& boxes,
                               const std::vector<LineText>& lines,
                               std::uint64_t w, std::uint64_t h,
                               std::uint64_t W, std::uint64_t H);

// The verdict over a non-empty stats list with det_n == stats.size(): the
// first of LowCoverage, LowP10, LowDensity that fires, or none. Never
// NoBoxesButInked.
std::optional<CloudReason> cloud_reason(const std::vector<LineStats>& stats,
                                        std::uint64_t det_n,
                                        const VerdictThresholds& thresholds);

// The no-box rule, for an image in which detection kept no box:
// NoBoxesButInked when ink_ratio > ink_ratio_min (strictly), else none.
std::optional<CloudReason> no_box_reason(float ink_ratio, float ink_ratio_min);

}  // namespace vorn::ocr
