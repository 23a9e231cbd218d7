// Detection post-processing: regions, rectangle filters, score, growth and
// the two box orders.
#include "ocr/engine/det.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ocr/engine/saturate.h"
#include "ocr/engine/sorting.h"

namespace vorn::ocr {

std::vector<Region> find_regions(std::span<const float> map, std::uint64_t H,
                                 std::uint64_t W, float det_threshold) {
  std::vector<Region> regions;
  const std::uint64_t n = H * W;
  if (n == 0) return regions;
  // One byte per pixel marks it as already queued, so each pixel joins at most one region.
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<std::uint64_t> stack;
  // Marking at push time rather than at pop keeps a pixel reached from two neighbours from being
  // pushed twice.
  auto visit = [&](std::uint64_t j) {
    if (!visited[j] && map[j] >= det_threshold) {
      visited[j] = 1;
      stack.push_back(j);
    }
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    // The negated comparison also skips NaN pixels, which visit rejects as well.
    if (visited[i] || !(map[i] >= det_threshold)) continue;
    visited[i] = 1;
    stack.push_back(i);
    Region region;
    while (!stack.empty()) {
      const std::uint64_t j = stack.back();
      stack.pop_back();
      const std::uint64_t x = j % W;
      const std::uint64_t y = j / W;
      region.push_back(Point{static_cast<float>(x), static_cast<float>(y)});
      if (x > 0) visit(j - 1);
      if (x + 1 < W) visit(j + 1);
      if (y > 0) visit(j - W);
      if (y + 1 < H) visit(j + W);
    }
    regions.push_back(std::move(region));
  }
  return regions;
}

float box_score(std::span<const float> map, std::uint64_t H, std::uint64_t W,
                const DetBox& r) {
  if (H == 0 || W == 0) return 0.0f;
  // Only the corners' bounding box, clamped to the map, is scanned; each pixel centre is then
  // tested against the rotated edges.
  const std::array<Point, 4> c = rect_corners(r);
  float min_x = c[0].x, max_x = c[0].x, min_y = c[0].y, max_y = c[0].y;
  for (int k = 1; k < 4; ++k) {
    min_x = std::min(min_x, c[k].x);
    max_x = std::max(max_x, c[k].x);
    min_y = std::min(min_y, c[k].y);
    max_y = std::max(max_y, c[k].y);
  }
  const std::uint64_t x0 = saturate_u64(std::floor(min_x));
  const std::uint64_t x1 = std::min(saturate_u64(std::ceil(max_x)), W - 1);
  const std::uint64_t y0 = saturate_u64(std::floor(min_y));
  const std::uint64_t y1 = std::min(saturate_u64(std::ceil(max_y)), H - 1);
  // A box lying wholly right of or below the map gives x0 > x1 or y0 > y1 and scores 0.
  if (x1 < x0 || y1 < y0) return 0.0f;

  float sum = 0.0f;
  std::uint64_t count = 0;
  for (std::uint64_t y = y0; y <= y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (std::uint64_t x = x0; x <= x1; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      // Inside when every edge that counts has the sign of the first one.
      int sign = 0;
      bool inside = true;
      for (int k = 0; k < 4; ++k) {
        const Point& a = c[k];
        const Point& b = c[(k + 1) % 4];
        const float cr = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        // A centre on an edge's line is judged by the other edges alone, so pixels on the border
        // count as inside.
        if (std::fabs(cr) < 1e-6f) continue;
        const int s = cr > 0.0f ? 1 : -1;
        if (sign == 0) {
          sign = s;
        } else if (s != sign) {
          inside = false;
          break;
        }
      }
      if (inside) {
        sum += map[y * W + x];
        ++count;
      }
    }
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

GrownSides unclip_box(const DetBox& r, float unclip_ratio) {
  const std::array<Point, 4> c = rect_corners(r);
  float perimeter = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const Point& a = c[k];
    const Point& b = c[(k + 1) % 4];
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    perimeter += std::sqrt(dx * dx + dy * dy);
  }
  // A degenerate rectangle keeps its sides, which also keeps the division below from dividing by
  // zero.
  if (perimeter <= EPS) return GrownSides{r.w, r.h};
  float twice_area = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const Point& a = c[k];
    const Point& b = c[(k + 1) % 4];
    // Shoelace sum over the corners; its absolute half is the area for either winding.
    twice_area += a.x * b.y - a.y * b.x;
  }
  const float area = std::fabs(twice_area) * 0.5f;
  // For a 10 x 4 rectangle at ratio 1.4, area 40 and perimeter 28 give d = 40 * 1.4 / 28 = 2, so
  // the sides become 14 x 8.
  const float d = area * unclip_ratio / perimeter;
  return GrownSides{(d + d) + r.w, (d + d) + r.h};
}

void sort_boxes_by_score(std::vector<DetBox>& boxes) {
  // A later box moves ahead only on a strictly higher score.
  stable_order(boxes, [](const DetBox& b, const DetBox& a) { return b.score > a.score; });
}

bool reads_before(const DetBox& b, const DetBox& a) {
  // Boxes at cy 10 and 14 with heights 12 share a line (4 < 6), so the left one reads first; at cy
  // 10 and 20 the upper one does.
  if (std::fabs(b.cy - a.cy) < 0.5f * std::max(a.h, b.h)) return b.cx < a.cx;
  return b.cy < a.cy;
}

void sort_reading_order(std::vector<DetBox>& boxes) {
  stable_order(boxes, reads_before);
}

std::vector<DetBox> boxes_from_map(std::span<const float> map, std::uint64_t H,
                                   std::uint64_t W, const EngineConfig& config) {
  std::vector<Region> regions = find_regions(map, H, W, config.det_threshold);
  const float grown_min = config.min_box_side + 2.0f;
  std::vector<DetBox> boxes;
  for (Region& region : regions) {
    // Moving each region into a local frees its points at the end of its iteration instead of
    // holding all regions until return.
    const Region points = std::move(region);  // released after this region
    if (points.size() < 4) continue;
    const std::optional<DetBox> r = min_area_rect(points);
    if (!r) continue;
    // The cheap side check runs before the pixel-scanning score and the growth.
    if (std::min(r->w, r->h) < config.min_box_side) continue;
    const float score = box_score(map, H, W, *r);
    if (score < config.box_threshold) continue;
    const GrownSides grown = unclip_box(*r, config.unclip_ratio);
    // Growth adds 2d to each side, so the grown sides face the looser limit min_box_side + 2.
    if (std::min(grown.w, grown.h) < grown_min) continue;
    // The kept box has the fitted centre and angle; only its sides and score change.
    DetBox box = *r;
    box.w = grown.w;
    box.h = grown.h;
    box.score = score;
    boxes.push_back(box);
  }
  // Sorting by score before the cap keeps the max_boxes highest-scoring boxes, and only those are
  // put into reading order.
  sort_boxes_by_score(boxes);
  if (boxes.size() > config.max_boxes) boxes.resize(config.max_boxes);
  sort_reading_order(boxes);
  return boxes;
}

}  // namespace vorn::ocr
