// Result blocks, line statistics and the local/cloud verdict.
#include "ocr/engine/verdict.h"

#include <algorithm>
#include <cmath>

#include "ocr/engine/sorting.h"
#include "ocr/messages.h"

namespace vorn::ocr {

namespace {

// v limited to [0, hi]; a value that is not a number is not expected here
// (collect_blocks passes such coordinates over) and gives 0.
float clamp_to(float v, float hi) {
  if (!(v > 0.0f)) return 0.0f;
  return v > hi ? hi : v;
}

}  // namespace

std::string_view cloud_reason_text(CloudReason reason) {
  switch (reason) {
    case CloudReason::NoBoxesButInked: return reasons::NO_BOXES_BUT_INKED;
    case CloudReason::LowCoverage: return reasons::LOW_COVERAGE;
    case CloudReason::LowP10: return reasons::LOW_P10;
    case CloudReason::LowDensity: return reasons::LOW_DENSITY;
  }
  return "";
}

std::string_view verdict_text(Verdict verdict) {
  return verdict == Verdict::Cloud ? "cloud" : "local";
}

std::uint64_t count_scalars(std::string_view utf8) {
  std::uint64_t n = 0;
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return n;
}

CollectedBlocks collect_blocks(const std::vector<DetBox>& boxes,
                               const std::vector<LineText>& lines,
                               std::uint64_t w, std::uint64_t h,
                               std::uint64_t W, std::uint64_t H) {
  const float wf = static_cast<float>(w);
  const float hf = static_cast<float>(h);
  const float Wf = static_cast<float>(W);
  const float Hf = static_cast<float>(H);
  const float sx = wf / Wf;
  const float sy = hf / Hf;
  const float det_area = std::max(1.0f, Wf * Hf);

  CollectedBlocks out;
  out.blocks.reserve(boxes.size());
  out.stats.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const DetBox& box = boxes[i];
    const LineText& line = lines[i];

    // Bounding box of the scaled corners; coordinates that are not a
    // number are passed over (none left: an empty range at 0).
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (const Point& c : rect_corners(box)) {
      const float x = c.x * sx;
      const float y = c.y * sy;
      if (!std::isnan(x)) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
      if (!std::isnan(y)) {
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
    if (min_x > max_x) min_x = max_x = 0.0f;
    if (min_y > max_y) min_y = max_y = 0.0f;
    const float x0 = clamp_to(min_x, wf);
    const float x1 = clamp_to(max_x, wf);
    const float y0 = clamp_to(min_y, hf);
    const float y1 = clamp_to(max_y, hf);

    out.stats.push_back(LineStats{count_scalars(line.text), line.confidence,
                                  (box.w * box.h) / det_area});
    if (!line.text.empty()) {
      out.blocks.push_back(Block{line.text,
                                 {x0 / wf, y0 / hf, (x1 - x0) / wf, (y1 - y0) / hf},
                                 line.confidence});
    }
  }
  return out;
}

std::optional<CloudReason> cloud_reason(const std::vector<LineStats>& stats,
                                        std::uint64_t det_n,
                                        const VerdictThresholds& thresholds) {
  // 1. Coverage: share of lines with text and a confidence at the limit or
  // above (a confidence that is not a number is not confident).
  std::uint64_t confident = 0;
  for (const LineStats& s : stats) {
    confident += s.chars >= 1 && s.conf >= thresholds.line_conf_min;
  }
  if (thresholds.coverage_min > static_cast<float>(confident) / static_cast<float>(det_n)) {
    return CloudReason::LowCoverage;
  }

  // 2. The k-th smallest confidence, empty lines included.
  const std::uint64_t n = stats.size();
  if (n > 0) {
    std::vector<float> confs;
    confs.reserve(n);
    for (const LineStats& s : stats) confs.push_back(s.conf);
    stable_order(confs, [](float a, float b) { return a < b; });
    const float tenth = std::floor(static_cast<float>(n) * 0.1f);
    const std::uint64_t k = std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(tenth));
    if (thresholds.p10_min > confs[k]) return CloudReason::LowP10;
  }

  // 3. Characters per unit of box-area fraction, when there is any area.
  float area_sum = 0.0f;
  std::uint64_t chars_sum = 0;
  for (const LineStats& s : stats) {
    area_sum += s.area;
    chars_sum += s.chars;
  }
  if (!(area_sum > EPS)) return std::nullopt;
  if (thresholds.density_min > static_cast<float>(chars_sum) / area_sum) {
    return CloudReason::LowDensity;
  }
  return std::nullopt;
}

std::optional<CloudReason> no_box_reason(float ink_ratio, float ink_ratio_min) {
  if (ink_ratio > ink_ratio_min) return CloudReason::NoBoxesButInked;
  return std::nullopt;
}

}  // namespace vorn::ocr
