// Plane geometry of text detection. Every formula is written in the order of
// operations the results depend on; the library is built with
// -ffp-contract=off so that no product is fused into an add.
#include "ocr/engine/geom.h"

#include <algorithm>
#include <cmath>

namespace vorn::ocr {

namespace {

// (b - a) x (p - a): positive when a, b, p turn clockwise on the image.
float cross(const Point& a, const Point& b, const Point& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

float length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

}  // namespace

void sort_points(std::vector<Point>& points) {
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
}

void dedup_points(std::vector<Point>& points) {
  if (points.empty()) return;
  std::size_t kept = 1;  // points[kept - 1] is the last point kept
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Point& k = points[kept - 1];
    const Point p = points[i];
    if (std::fabs(p.x - k.x) < EPS && std::fabs(p.y - k.y) < EPS) continue;
    points[kept++] = p;
  }
  points.resize(kept);
}

std::vector<Point> convex_hull(const std::vector<Point>& points) {
  std::vector<Point> s = points;
  sort_points(s);
  dedup_points(s);
  const std::size_t m = s.size();
  if (m < 3) return s;

  std::vector<Point> hull;
  hull.reserve(m + 1);
  // Forward chain.
  for (const Point& p : s) {
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0f) {
      hull.pop_back();
    }
    hull.push_back(p);
  }
  // Backward chain, from the second-to-last point back to the first; it may
  // only remove points it added itself.
  const std::size_t forward = hull.size();
  for (std::size_t i = m - 1; i-- > 0;) {
    const Point& p = s[i];
    while (hull.size() > forward && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0f) {
      hull.pop_back();
    }
    hull.push_back(p);
  }
  hull.pop_back();  // the first point again
  return hull;
}

std::optional<DetBox> min_area_rect(const std::vector<Point>& points) {
  const std::vector<Point> hull = convex_hull(points);
  const std::size_t k = hull.size();
  if (k <= 1) return std::nullopt;

  if (k == 2) {
    const Point& a = hull[0];
    const Point& b = hull[1];
    DetBox box;
    box.cx = (a.x + b.x) * 0.5f;
    box.cy = (a.y + b.y) * 0.5f;
    box.w = length(b.x - a.x, b.y - a.y);
    box.h = 0.0f;
    box.angle = std::atan2(b.y - a.y, b.x - a.x);
    return box;
  }

  struct Candidate {
    float ux, uy;
    float s_min, s_max, t_min, t_max;
    float width, height;
  };
  std::optional<Candidate> best;
  for (std::size_t i = 0; i < k; ++i) {
    const Point& p0 = hull[i];
    const Point& p1 = hull[(i + 1) % k];
    const float ex = p1.x - p0.x;
    const float ey = p1.y - p0.y;
    const float len = length(ex, ey);
    if (len < EPS) continue;
    Candidate c;
    c.ux = ex / len;
    c.uy = ey / len;
    for (std::size_t j = 0; j < k; ++j) {
      const Point& p = hull[j];
      const float s = c.ux * p.x + c.uy * p.y;
      const float t = c.ux * p.y - c.uy * p.x;
      if (j == 0) {
        c.s_min = c.s_max = s;
        c.t_min = c.t_max = t;
      } else {
        c.s_min = std::min(c.s_min, s);
        c.s_max = std::max(c.s_max, s);
        c.t_min = std::min(c.t_min, t);
        c.t_max = std::max(c.t_max, t);
      }
    }
    c.width = c.s_max - c.s_min;
    c.height = c.t_max - c.t_min;
    if (!best || c.width * c.height < best->width * best->height) best = c;
  }
  if (!best) return std::nullopt;

  const Candidate& c = *best;
  const float s_mid = (c.s_min + c.s_max) * 0.5f;
  const float t_mid = (c.t_min + c.t_max) * 0.5f;
  DetBox box;
  box.cx = s_mid * c.ux - t_mid * c.uy;
  box.cy = s_mid * c.uy + t_mid * c.ux;
  box.angle = std::atan2(c.uy, c.ux);
  box.w = c.width;
  box.h = c.height;
  return box;
}

std::array<Point, 4> rect_corners(const DetBox& box) {
  const float hw = box.w * 0.5f;
  const float hh = box.h * 0.5f;
  const float s = std::sin(box.angle);
  const float c = std::cos(box.angle);
  std::array<Point, 4> q = {
      Point{(box.cx - hw * c) + hh * s, (box.cy - hw * s) - hh * c},
      Point{(box.cx + hw * c) + hh * s, (box.cy + hw * s) - hh * c},
      Point{(box.cx + hw * c) - hh * s, (box.cy + hw * s) + hh * c},
      Point{(box.cx - hw * c) - hh * s, (box.cy - hw * s) + hh * c},
  };
  std::stable_sort(q.begin(), q.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
  // Of each pair the corner with the smaller y is on top; equal y keeps the
  // first of the pair on top.
  const bool left_swap = q[1].y < q[0].y;
  const bool right_swap = q[3].y < q[2].y;
  const Point& tl = left_swap ? q[1] : q[0];
  const Point& bl = left_swap ? q[0] : q[1];
  const Point& tr = right_swap ? q[3] : q[2];
  const Point& br = right_swap ? q[2] : q[3];
  return {tl, tr, br, bl};
}

}  // namespace vorn::ocr
