// Plane geometry of text detection: points, rotated boxes, the convex hull,
// the minimum-area rectangle and the ordered corners of a box.
//
// Coordinates are detection-input pixels, x to the right, y downwards. All
// arithmetic is 32-bit float in the written order of operations, because the
// thresholds and rounded sizes downstream depend on the exact bits.
// Pure functions, no state: safe to call from any thread.
#pragma once

#include <array>
#include <optional>
#include <vector>

namespace vorn::ocr {

// 2^-23: duplicate tolerance and shortest usable hull edge.
inline constexpr float EPS = 1.1920929e-7f;

struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

// A rotated text box. `w` runs along u = (cos angle, sin angle), `h` along
// n = (-sin angle, cos angle). `score` is filled by detection only.
struct DetBox {
  float cx = 0.0f;
  float cy = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  float angle = 0.0f;
  float score = 0.0f;
};

// Stable sort ascending by x, then by y. Precondition: no coordinate is
// NaN, so that the order is a strict weak one (sorting.h).
void sort_points(std::vector<Point>& points);

// Drops each point within EPS (strictly, on both axes) of the last kept one.
void dedup_points(std::vector<Point>& points);

// Andrew's monotone chain without collinear points; starts at the smallest
// (x, y) and runs clockwise as seen on the image. Fewer than three distinct
// points come back as they are after sorting and de-duplication.
std::vector<Point> convex_hull(const std::vector<Point>& points);

// Smallest rotated rectangle around the points (score left 0), or none when
// the hull has fewer than two points or no edge of at least EPS.
std::optional<DetBox> min_area_rect(const std::vector<Point>& points);

// Corners top-left, top-right, bottom-right, bottom-left. Reads cx, cy, w,
// h and angle only. Precondition: those are finite (a NaN or infinite one
// leaves the corners' order unspecified).
std::array<Point, 4> rect_corners(const DetBox& box);

}  // namespace vorn::ocr
