// The fixed limits of recognition. Start-up fills an EngineConfig with these
// constants; nothing reads them from a file or the command line.
// Plain values: safe to copy and read from any thread.
#pragma once

#include <cstdint>

namespace vorn::ocr {

// The four limits of cloud_reason (verdict.h). A value exactly at a limit
// passes, and so does a value that is not a number.
struct VerdictThresholds {
  // A line with at least one character and a confidence of at least this
  // counts as confident.
  float line_conf_min = 0.6f;
  // LowCoverage when confident lines / det_n is below this.
  float coverage_min = 0.8f;
  // LowP10 when the 10th-percentile line confidence is below this.
  float p10_min = 0.4f;
  // LowDensity when characters per unit of box-area fraction are below this.
  float density_min = 200.0f;
};

struct EngineConfig {
  // Cap on the boxes kept after the score sort; the kept count is det_n.
  std::uint64_t max_boxes = 3000;
  // A map pixel at or above this probability is a text pixel.
  float det_threshold = 0.2f;
  // Boxes whose score is below this are dropped.
  float box_threshold = 0.45f;
  // Box growth factor.
  float unclip_ratio = 1.4f;
  // Shortest side a rectangle may have before growing; after growing the
  // limit is min_box_side + 2.0.
  float min_box_side = 3.0f;
  // Limits of the local/cloud verdict.
  VerdictThresholds verdict;
  // No-box rule: "cloud" when the ink ratio is strictly above this.
  float ink_ratio_min = 0.01f;
  // Longest side of the detection input, in pixels.
  std::uint32_t max_side = 960;
};

}  // namespace vorn::ocr
