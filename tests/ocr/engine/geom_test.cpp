#include "ocr/engine/geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vorn::ocr {
namespace {

std::vector<Point> pts(std::initializer_list<std::pair<float, float>> xy) {
  std::vector<Point> out;
  for (auto [x, y] : xy) out.push_back(Point{x, y});
  return out;
}

void expect_points(const std::vector<Point>& got, std::initializer_list<std::pair<float, float>> want) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t i = 0;
  for (auto [x, y] : want) {
    EXPECT_EQ(got[i].x, x) << "point " << i;
    EXPECT_EQ(got[i].y, y) << "point " << i;
    ++i;
  }
}

void expect_corners(const std::array<Point, 4>& got, std::initializer_list<std::pair<float, float>> want) {
  expect_points(std::vector<Point>(got.begin(), got.end()), want);
}

TEST(SortPoints, AscendingByXThenY) {
  auto p = pts({{1, 0}, {0, 5}, {0, 2}});
  sort_points(p);
  expect_points(p, {{0, 2}, {0, 5}, {1, 0}});
}

TEST(SortPoints, EqualPointsKeepTheirOrder) {
  // Negative and positive zero compare equal: the sort must not swap them.
  auto p = pts({{0.0f, 1}, {-0.0f, 1}});
  sort_points(p);
  EXPECT_FALSE(std::signbit(p[0].x));
  EXPECT_TRUE(std::signbit(p[1].x));
}

TEST(DedupPoints, MeasuresAgainstLastKeptPoint) {
  auto p = pts({{0, 0}, {0, 1e-7f}, {0, 2e-7f}});
  dedup_points(p);
  expect_points(p, {{0, 0}, {0, 2e-7f}});
}

TEST(DedupPoints, BothAxesMustBeWithinEpsStrictly) {
  auto p = pts({{0, 0}, {EPS, 0}, {EPS, 1e-8f}, {1, 1}, {1, 1}});
  dedup_points(p);
  // (EPS, 0) is exactly EPS away on x: kept; (EPS, 1e-8) is near it: dropped.
  expect_points(p, {{0, 0}, {EPS, 0}, {1, 1}});
}

TEST(DedupPoints, EmptyListStaysEmpty) {
  std::vector<Point> p;
  dedup_points(p);
  EXPECT_TRUE(p.empty());
}

TEST(ConvexHull, SquareInAnyOrderStartsAtSmallestAndRunsClockwise) {
  std::vector<Point> base = pts({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  std::array<int, 4> idx = {0, 1, 2, 3};
  do {
    std::vector<Point> in;
    for (int i : idx) in.push_back(base[i]);
    expect_points(convex_hull(in), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  } while (std::next_permutation(idx.begin(), idx.end()));
}

TEST(ConvexHull, DoesNotChangeItsInput) {
  auto in = pts({{1, 1}, {0, 0}, {1, 0}});
  convex_hull(in);
  expect_points(in, {{1, 1}, {0, 0}, {1, 0}});
}

TEST(ConvexHull, TwoDistinctPointsComeBackSortedAndDeduplicated) {
  expect_points(convex_hull(pts({{1, 1}, {0, 0}, {0, 0}})), {{0, 0}, {1, 1}});
}

TEST(ConvexHull, CollinearPointsGiveTheEndPoints) {
  expect_points(convex_hull(pts({{3, 0}, {0, 0}, {1, 0}, {2, 0}})), {{0, 0}, {3, 0}});
}

TEST(ConvexHull, InteriorAndEdgePointsAreNotVertices) {
  std::vector<Point> in;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) in.push_back(Point{float(x), float(y)});
  expect_points(convex_hull(in), {{0, 0}, {9, 0}, {9, 4}, {0, 4}});
}

TEST(ConvexHull, EveryTurnIsPositive) {
  auto hull = convex_hull(pts({{2, 0}, {4, 1}, {5, 3}, {3, 5}, {0, 4}, {1, 2}, {2, 2}, {3, 3}}));
  // (1, 2) lies on the edge from (0, 4) to (2, 0): not a vertex.
  ASSERT_EQ(hull.size(), 5u);
  EXPECT_EQ(hull[0].x, 0.0f);
  EXPECT_EQ(hull[0].y, 4.0f);
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const Point& a = hull[i];
    const Point& b = hull[(i + 1) % hull.size()];
    const Point& p = hull[(i + 2) % hull.size()];
    EXPECT_GT((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x), 0.0f);
  }
}

TEST(MinAreaRect, AxisAlignedPointSetsGiveTheirExactRectangle) {
  std::vector<Point> block;  // 10 x 5 pixels
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) block.push_back(Point{float(x), float(y)});
  struct Case {
    const char* name;
    std::vector<Point> points;
    DetBox want;  // cx, cy, w, h, angle; score stays 0
  };
  const std::vector<Case> cases = {
      {"segment of collinear points", pts({{3, 0}, {0, 0}, {1, 0}, {2, 0}}), {1.5f, 0.0f, 3.0f, 0.0f, 0.0f, 0.0f}},
      // Every edge of the square gives the same area: the first one is kept.
      {"square of four pixels", pts({{0, 0}, {1, 0}, {0, 1}, {1, 1}}), {0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f}},
      {"block of fifty pixels", block, {4.5f, 2.0f, 9.0f, 4.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    auto r = min_area_rect(c.points);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->cx, c.want.cx) << c.name;
    EXPECT_EQ(r->cy, c.want.cy) << c.name;
    EXPECT_EQ(r->w, c.want.w) << c.name;
    EXPECT_EQ(r->h, c.want.h) << c.name;
    EXPECT_EQ(r->angle, c.want.angle) << c.name;
    EXPECT_EQ(r->score, 0.0f) << c.name;
  }
}

TEST(MinAreaRect, TiltedRectangleTakesTheFirstHullEdgeOnEqualAreas) {
  // A tilted 5 x 10 rectangle. The hull starts at (-6, 8); its first edge
  // runs to (0, 0), so u = (0.6, -0.8) and w is the 10 side.
  auto r = min_area_rect(pts({{0, 0}, {4, 3}, {-2, 11}, {-6, 8}}));
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->cx, -1.0f);
  EXPECT_FLOAT_EQ(r->cy, 5.5f);
  EXPECT_EQ(r->angle, std::atan2(-0.8f, 0.6f));
  EXPECT_FLOAT_EQ(r->w, 10.0f);
  EXPECT_FLOAT_EQ(r->h, 5.0f);
}

TEST(MinAreaRect, EmptyOrSinglePointGivesNoRectangle) {
  EXPECT_FALSE(min_area_rect({}));
  EXPECT_FALSE(min_area_rect(pts({{3, 4}})));
  EXPECT_FALSE(min_area_rect(pts({{3, 4}, {3, 4}, {3, 4}})));
}

TEST(RectCorners, AxisAligned) {
  DetBox b{4.5f, 2.0f, 9.0f, 4.0f, 0.0f, 0.0f};
  expect_corners(rect_corners(b), {{0, 0}, {9, 0}, {9, 4}, {0, 4}});
}

TEST(RectCorners, HalfTurnGivesTheSamePositions) {
  DetBox b{4.5f, 2.0f, 9.0f, 4.0f, std::numbers::pi_v<float>, 0.0f};
  auto c = rect_corners(b);
  const float want[4][2] = {{0, 0}, {9, 0}, {9, 4}, {0, 4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c[i].x, want[i][0], 1e-5f) << i;
    EXPECT_NEAR(c[i].y, want[i][1], 1e-5f) << i;
  }
}

TEST(RectCorners, QuarterTurnPutsTheWidthSideVertical) {
  DetBox b{4.5f, 2.0f, 9.0f, 4.0f, std::numbers::pi_v<float> / 2, 0.0f};
  expect_corners(rect_corners(b), {{2.5f, -2.5f}, {6.5f, -2.5f}, {6.5f, 6.5f}, {2.5f, 6.5f}});
}

TEST(RectCorners, EqualXKeepsCreationOrderAndEqualYKeepsFirstOnTop) {
  // A zero-size box: all four corners equal; the order is q0..q3, all equal.
  DetBox b{1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  expect_corners(rect_corners(b), {{1, 2}, {1, 2}, {1, 2}, {1, 2}});
}

TEST(RectCorners, DiamondLabelsEachPairByY) {
  // 45 degrees: left and right corners alone on their x, top and bottom share x.
  DetBox b{0.0f, 0.0f, 2.0f, 2.0f, std::numbers::pi_v<float> / 4, 0.0f};
  auto c = rect_corners(b);
  // Left pair: the leftmost corner and one of the middle two; TL has the smaller y.
  EXPECT_LE(c[0].y, c[3].y);
  EXPECT_LE(c[1].y, c[2].y);
  EXPECT_LE(c[0].x, c[1].x);
  EXPECT_LE(c[3].x, c[2].x);
}

TEST(RectCorners, IgnoresScore) {
  DetBox a{4.5f, 2.0f, 9.0f, 4.0f, 0.3f, 0.0f};
  DetBox b = a;
  b.score = 0.9f;
  auto ca = rect_corners(a);
  auto cb = rect_corners(b);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ca[i].x, cb[i].x);
    EXPECT_EQ(ca[i].y, cb[i].y);
  }
}

}  // namespace
}  // namespace vorn::ocr
