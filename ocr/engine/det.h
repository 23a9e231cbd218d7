// Text detection post-processing: turns the detector's probability map into
// the kept text boxes of one image, in reading order.
//
// Threshold -> 4-connected regions -> minimum-area rectangle per region ->
// side and score filters -> growth -> score sort -> cap -> reading order.
// Everything is in detection-input pixels and 32-bit float arithmetic in the
// written order of operations. No errors: regions that do not qualify are
// dropped silently and an empty list is a normal result.
// Pure functions, no shared state: safe to call from any thread; every
// buffer belongs to one call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ocr/engine/config.h"
#include "ocr/engine/geom.h"

namespace vorn::ocr {

// The pixels of one 4-connected set of text pixels: x the column, y the row.
using Region = std::vector<Point>;

// The map is H rows by W columns, row-major (element y*W + x); `map` must
// hold exactly H*W values (callers check the detector's output shape).

// All regions of pixels whose value is at least `det_threshold`, in the
// raster order of their seeds (a region's first pixel in raster order, which
// is also its first point). Uses an explicit fill stack and one visited byte
// per pixel, so one region may cover the whole map. H or W of 0 gives none.
std::vector<Region> find_regions(std::span<const float> map, std::uint64_t H,
                                 std::uint64_t W, float det_threshold);

// Mean map value over the pixels whose centres lie inside the rectangle
// (cx, cy, w, h, angle of `r`); 0 when no pixel centre is inside.
float box_score(std::span<const float> map, std::uint64_t H, std::uint64_t W,
                const DetBox& r);

// The grown sides of a rectangle: every side moves outwards by
// d = area * unclip_ratio / perimeter. Unchanged when the perimeter is at
// most EPS.
struct GrownSides {
  float w = 0.0f;
  float h = 0.0f;
};
GrownSides unclip_box(const DetBox& r, float unclip_ratio);

// Stable sort by score, highest first: equal scores keep their order.
void sort_boxes_by_score(std::vector<DetBox>& boxes);

// Whether b reads before a: on one line (|b.cy - a.cy| < 0.5*max(a.h, b.h))
// by cx, otherwise by cy. Not transitive.
bool reads_before(const DetBox& b, const DetBox& a);

// Puts boxes into reading order with reads_before: insertion for 2 to 20
// boxes (the result depends on this exact procedure), a stable merge sort
// above 20.
void sort_reading_order(std::vector<DetBox>& boxes);

// The whole post-processing with the detection settings of `config`
// (det_threshold, box_threshold, unclip_ratio, min_box_side, max_boxes).
// Returns at most config.max_boxes boxes in reading order; their number is
// det_n. An empty list means no text was detected.
std::vector<DetBox> boxes_from_map(std::span<const float> map, std::uint64_t H,
                                   std::uint64_t W, const EngineConfig& config);

}  // namespace vorn::ocr
