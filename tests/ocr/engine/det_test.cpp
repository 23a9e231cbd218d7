#include "ocr/engine/det.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

namespace vorn::ocr {
namespace {

// An H x W map of zeros with rectangular blocks painted in.
struct Map {
  std::uint64_t H, W;
  std::vector<float> v;
  Map(std::uint64_t h, std::uint64_t w) : H(h), W(w), v(h * w, 0.0f) {}
  // Columns x0..x1 and rows y0..y1, both ends included.
  Map& block(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1, float value) {
    for (std::uint64_t y = y0; y <= y1; ++y)
      for (std::uint64_t x = x0; x <= x1; ++x) v[y * W + x] = value;
    return *this;
  }
  std::vector<DetBox> boxes(const EngineConfig& cfg = {}) const { return boxes_from_map(v, H, W, cfg); }
  std::vector<Region> regions(float t = 0.2f) const { return find_regions(v, H, W, t); }
};

DetBox box_at(float cx, float cy, float h, float score = 0.0f) {
  DetBox b;
  b.cx = cx;
  b.cy = cy;
  b.w = 10.0f;
  b.h = h;
  b.score = score;
  return b;
}

// ---- regions ----

TEST(FindRegions, ZeroSizeMapGivesNothing) {
  std::vector<float> none;
  EXPECT_TRUE(find_regions(none, 0, 0, 0.2f).empty());
  EXPECT_TRUE(find_regions(none, 0, 7, 0.2f).empty());
  EXPECT_TRUE(find_regions(none, 7, 0, 0.2f).empty());
  EXPECT_TRUE(boxes_from_map(none, 0, 0, EngineConfig{}).empty());
}

TEST(FindRegions, ValueEqualToThresholdIsText) {
  Map m(3, 3);
  m.v[4] = 0.2f;
  auto r = m.regions();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].size(), 1u);
  EXPECT_EQ(r[0][0].x, 1.0f);
  EXPECT_EQ(r[0][0].y, 1.0f);
}

TEST(FindRegions, CornerTouchingPixelsAreTwoRegions) {
  Map m(4, 4);
  m.v[1 * 4 + 1] = 1.0f;
  m.v[2 * 4 + 2] = 1.0f;
  auto r = m.regions();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].size(), 1u);
  EXPECT_EQ(r[1].size(), 1u);
  EXPECT_EQ(r[0][0].x, 1.0f);
  EXPECT_EQ(r[1][0].x, 2.0f);
}

TEST(FindRegions, RegionsComeInSeedOrderWithTheSeedFirst) {
  // A "U": its seed is (0, 0); a second region seeded later at (2, 0).
  Map m(4, 6);
  m.block(0, 0, 0, 3, 1.0f).block(0, 4, 3, 3, 1.0f).block(4, 4, 0, 3, 1.0f);
  m.block(2, 2, 0, 1, 1.0f);
  auto r = m.regions();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].size(), 11u);
  EXPECT_EQ(r[0][0].x, 0.0f);
  EXPECT_EQ(r[0][0].y, 0.0f);
  EXPECT_EQ(r[1].size(), 2u);
  EXPECT_EQ(r[1][0].x, 2.0f);
  EXPECT_EQ(r[1][0].y, 0.0f);
}

TEST(FindRegions, OneRegionMayCoverAWholeLargeMap) {
  const std::uint64_t n = 1500;
  std::vector<float> map(n * n, 1.0f);
  auto r = find_regions(map, n, n, 0.2f);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), n * n);
  EXPECT_EQ(r[0][0].x, 0.0f);
  EXPECT_EQ(r[0][0].y, 0.0f);

  auto boxes = boxes_from_map(map, n, n, EngineConfig{});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].cx, 749.5f);
  EXPECT_EQ(boxes[0].cy, 749.5f);
  EXPECT_EQ(boxes[0].angle, 0.0f);
  EXPECT_EQ(boxes[0].score, 1.0f);
}

TEST(FindRegions, SnakeShapedRegionIsOneRegion) {
  // A long serpentine path: every other row full, joined at alternating ends.
  const std::uint64_t H = 401, W = 400;
  Map m(H, W);
  for (std::uint64_t y = 0; y < H; y += 2) {
    m.block(0, W - 1, y, y, 1.0f);
    if (y + 1 < H) m.v[(y + 1) * W + ((y / 2) % 2 == 0 ? W - 1 : 0)] = 1.0f;
  }
  auto r = m.regions();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 201u * 400u + 200u);
}

// ---- whole pipeline on blocks ----

// A 10 x 5 block of pixels: a 9 x 4 rectangle grown on every side.
TEST(BoxesFromMap, BlockGivesItsGrownBoxWithTheMeanScore) {
  struct Case {
    const char* name;
    std::uint64_t x0, x1, y0, y1;  // the block, both ends included
    float value;
    DetBox want;
  };
  const std::vector<Case> cases = {
      {"ones in the corner", 0, 9, 0, 4, 1.0f, {4.5f, 2.0f, 12.876923f, 7.8769226f, 0.0f, 1.0f}},
      // 0.5 passes the box threshold.
      {"halves moved inside", 3, 12, 7, 11, 0.5f, {7.5f, 9.0f, 12.876923f, 7.8769226f, 0.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    Map m(32, 32);
    m.block(c.x0, c.x1, c.y0, c.y1, c.value);
    auto b = m.boxes();
    ASSERT_EQ(b.size(), 1u) << c.name;
    EXPECT_EQ(b[0].cx, c.want.cx) << c.name;
    EXPECT_EQ(b[0].cy, c.want.cy) << c.name;
    EXPECT_EQ(b[0].w, c.want.w) << c.name;
    EXPECT_EQ(b[0].h, c.want.h) << c.name;
    EXPECT_EQ(b[0].angle, c.want.angle) << c.name;
    EXPECT_EQ(b[0].score, c.want.score) << c.name;
  }
}

// Every limit of the post-processing keeps a value equal to it and drops the
// next one past it: the text pixel threshold, the shorter side, the region
// size, the box score and the grown side.
TEST(BoxesFromMap, EachLimitKeepsItsValueAndDropsTheNextOne) {
  const auto config = [](auto change) {
    EngineConfig cfg;
    change(cfg);
    return cfg;
  };
  // With this ratio every side of a 9 x 4 rectangle grows by exactly 1.
  const float exact_growth = 26.0f / 36.0f;
  float short_growth = exact_growth;  // three steps lower: h just below 6
  for (int i = 0; i < 3; ++i) short_growth = std::nextafter(short_growth, 0.0f);
  const auto grown_limit = [](float ratio) {
    return [ratio](EngineConfig& c) {
      c.min_box_side = 4.0f;
      c.unclip_ratio = ratio;
    };
  };
  const auto box_limit = [](float t) { return [t](EngineConfig& c) { c.box_threshold = t; }; };
  const auto defaults = [](EngineConfig&) {};

  struct Case {
    const char* what;
    Map map;
    EngineConfig cfg;
    std::size_t boxes;
    std::optional<std::size_t> regions;  // checked when given
    std::optional<float> cy, w, h;        // of the one box, checked when given
  };
  const std::vector<Case> cases = {
      {"every pixel just below the text threshold",
       Map(16, 16).block(2, 12, 2, 12, std::nextafter(0.2f, 0.0f)), config(defaults), 0, 0u, {}, {}, {}},
      {"9 x 3 rectangle: shorter side equal to the minimum", Map(32, 32).block(0, 9, 0, 3, 1.0f),
       config(defaults), 1, {}, 1.5f, {}, {}},
      {"9 x 2 rectangle: shorter side below the minimum", Map(32, 32).block(0, 9, 0, 2, 1.0f), config(defaults),
       0, {}, {}, {}, {}},
      {"3 pixels, a line one pixel high and one one pixel wide",
       Map(32, 64)
           .block(0, 1, 0, 0, 1.0f)
           .block(0, 0, 1, 1, 1.0f)
           .block(0, 60, 10, 10, 1.0f)
           .block(5, 5, 15, 30, 1.0f),
       config(defaults), 0, 3u, {}, {}, {}},
      {"score equal to the box threshold", Map(32, 32).block(0, 9, 0, 4, 0.5f), config(box_limit(0.5f)), 1, {},
       {}, {}, {}},
      {"score one step below the box threshold", Map(32, 32).block(0, 9, 0, 4, 0.5f),
       config(box_limit(std::nextafter(0.5f, 1.0f))), 0, {}, {}, {}, {}},
      {"grown side equal to the minimum plus two", Map(32, 32).block(0, 9, 0, 4, 1.0f),
       config(grown_limit(exact_growth)), 1, {}, {}, 11.0f, 6.0f},
      {"grown side just below the minimum plus two", Map(32, 32).block(0, 9, 0, 4, 1.0f),
       config(grown_limit(short_growth)), 0, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.regions) {
      EXPECT_EQ(c.map.regions(c.cfg.det_threshold).size(), *c.regions);
    }
    const std::vector<DetBox> b = c.map.boxes(c.cfg);
    ASSERT_EQ(b.size(), c.boxes);
    if (c.cy) {
      EXPECT_EQ(b[0].cy, *c.cy);
    }
    if (c.w) {
      EXPECT_EQ(b[0].w, *c.w);
    }
    if (c.h) {
      EXPECT_EQ(b[0].h, *c.h);
    }
  }
  // The lower ratio does leave the grown side just below the limit.
  EXPECT_LT(unclip_box(DetBox{4.5f, 2.0f, 9.0f, 4.0f, 0.0f, 0.0f}, short_growth).h, 6.0f);
}

TEST(BoxesFromMap, KeepsTheBestMaxBoxesAndEarlierRegionsOnTies) {
  // 62 x 50 blocks of 4 x 4 pixels (3 x 3 rectangles), one block per 5 pixels.
  // Scores are k/64, exact in floats; many ties straddle the cut.
  const std::uint64_t cols = 62, rows = 50;
  Map m(rows * 5, cols * 5);
  struct Want { float score; std::size_t region; float cx, cy; };
  std::vector<Want> all;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      const std::size_t id = r * cols + c;
      const float v = float(32 + (id * 7) % 32) / 64.0f;
      m.block(c * 5, c * 5 + 3, r * 5, r * 5 + 3, v);
      all.push_back({v, id, float(c * 5) + 1.5f, float(r * 5) + 1.5f});
    }
  }
  ASSERT_EQ(all.size(), 3100u);
  std::stable_sort(all.begin(), all.end(), [](const Want& a, const Want& b) { return a.score > b.score; });
  // The cut falls inside a run of equal scores: the later regions of it go.
  ASSERT_EQ(all[2999].score, all[3000].score);
  all.resize(3000);

  auto boxes = m.boxes();
  ASSERT_EQ(boxes.size(), 3000u);
  // Reading order here is row by row, left to right; compare as sets.
  std::vector<std::tuple<float, float, float>> got, want;
  for (const DetBox& b : boxes) got.emplace_back(b.cy, b.cx, b.score);
  for (const Want& w : all) want.emplace_back(w.cy, w.cx, w.score);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(BoxesFromMap, TiltedBlocksGiveTheSameBitsAsWrittenOrderArithmetic) {
  // Rotated 50 x 14 blocks at six angles. The expected bits are those of
  // 32-bit arithmetic in the written order (glibc's sinf/cosf/atan2f on
  // x86_64); letting the compiler fuse products into adds (FMA) changes
  // several of them, and for the last block picks another hull edge.
  const float want[6][6] = {
      {0x1.7a3ceap+5f, 0x1.fb04c4p+4f, 0x1.04a36cp+6f, 0x1.d3f14ap+4f, 0x1.09a17cp-3f, 0x1.bc45a8p-1f},
      {0x1.7a7918p+5f, 0x1.fb73c8p+4f, 0x1.04d7dap+6f, 0x1.d4450cp+4f, 0x1.0adb5cp-2f, 0x1.bd9dbep-1f},
      {0x1.7a8c78p+5f, 0x1.fb8a34p+4f, 0x1.04832cp+6f, 0x1.d3dfb4p+4f, 0x1.8da36cp-2f, 0x1.bf8f0cp-1f},
      {0x1.7a56a6p+5f, 0x1.fbd0cp+4f, 0x1.044a84p+6f, 0x1.d1a4acp+4f, 0x1.09cd86p-1f, 0x1.c2d38p-1f},
      {0x1.7a9f66p+5f, 0x1.fb9d94p+4f, 0x1.048ce2p+6f, 0x1.d310f6p+4f, 0x1.4d59eep-1f, 0x1.c4d22ep-1f},
      {0x1.7ap+5f, 0x1.fcp+4f, 0x1.c3a892p+4f, 0x1.012a16p+6f, -0x1.921fb6p-1f, 0x1.cccccep-1f}};
  const std::uint64_t H = 64, W = 96;
  for (int t = 1; t <= 6; ++t) {
    Map m(H, W);
    const float a = float(t) * 0.13f, c = std::cos(a), s = std::sin(a);
    for (std::uint64_t y = 0; y < H; ++y) {
      for (std::uint64_t x = 0; x < W; ++x) {
        const float dx = float(x) - 47.3f, dy = float(y) - 31.7f;
        const float u = dx * c + dy * s, v = -dx * s + dy * c;
        if (std::fabs(u) < 25.0f && std::fabs(v) < 7.0f) m.v[y * W + x] = 0.9f;
      }
    }
    auto b = m.boxes();
    ASSERT_EQ(b.size(), 1u) << t;
    const float* w = want[t - 1];
    EXPECT_EQ(b[0].cx, w[0]) << t;
    EXPECT_EQ(b[0].cy, w[1]) << t;
    EXPECT_EQ(b[0].w, w[2]) << t;
    EXPECT_EQ(b[0].h, w[3]) << t;
    EXPECT_EQ(b[0].angle, w[4]) << t;
    EXPECT_EQ(b[0].score, w[5]) << t;
  }
}

// ---- score and growth ----

TEST(BoxScore, AxisAlignedRectangleAveragesTheHalfOpenPixelRange) {
  Map m(8, 8);
  for (std::uint64_t i = 0; i < 64; ++i) m.v[i] = float(i);
  // Corners (1, 2) and (4, 5): pixels x 1..3, y 2..4.
  DetBox r{2.5f, 3.5f, 3.0f, 3.0f, 0.0f, 0.0f};
  float sum = 0.0f;
  for (int y = 2; y < 5; ++y)
    for (int x = 1; x < 4; ++x) sum += m.v[y * 8 + x];
  EXPECT_EQ(box_score(m.v, 8, 8, r), sum / 9.0f);
}

TEST(BoxScore, RectangleOutsideTheMapScoresZero) {
  Map m(8, 8);
  std::fill(m.v.begin(), m.v.end(), 1.0f);
  EXPECT_EQ(box_score(m.v, 8, 8, DetBox{-20.0f, -20.0f, 4.0f, 4.0f, 0.0f, 0.0f}), 0.0f);
  EXPECT_EQ(box_score(m.v, 8, 8, DetBox{40.0f, 3.0f, 4.0f, 4.0f, 0.0f, 0.0f}), 0.0f);
}

TEST(BoxScore, PartlyOutsideCountsOnlyPixelsOnTheMap) {
  Map m(8, 8);
  std::fill(m.v.begin(), m.v.end(), 0.75f);
  EXPECT_EQ(box_score(m.v, 8, 8, DetBox{0.0f, 0.0f, 6.0f, 6.0f, 0.0f, 0.0f}), 0.75f);
}

TEST(UnclipBox, NineByFour) {
  GrownSides g = unclip_box(DetBox{4.5f, 2.0f, 9.0f, 4.0f, 0.0f, 0.0f}, 1.4f);
  const float d = 36.0f * 1.4f / 26.0f;
  EXPECT_EQ(d, 1.9384614f);
  EXPECT_EQ(g.w, 12.876923f);
  EXPECT_EQ(g.h, 7.8769226f);
}

TEST(UnclipBox, ZeroPerimeterLeavesTheSides) {
  GrownSides g = unclip_box(DetBox{3.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 1.4f);
  EXPECT_EQ(g.w, 0.0f);
  EXPECT_EQ(g.h, 0.0f);
}

// ---- orders ----

TEST(SortBoxesByScore, EqualScoresKeepRegionOrder) {
  for (std::size_t n : {5u, 20u, 21u, 100u}) {
    std::vector<DetBox> b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(box_at(float(i), 0.0f, 1.0f, (i % 3) * 0.25f));
    sort_boxes_by_score(b);
    for (std::size_t i = 1; i < n; ++i) {
      ASSERT_GE(b[i - 1].score, b[i].score);
      if (b[i - 1].score == b[i].score) {
        EXPECT_LT(b[i - 1].cx, b[i].cx) << "n " << n;
      }
    }
  }
}

TEST(SortBoxesByScore, TwoEqualBoxesFromTheMapKeepRegionOrder) {
  Map m(32, 32);
  m.block(20, 29, 0, 4, 1.0f);  // seeded first (row 0)
  m.block(0, 9, 1, 5, 1.0f);    // seeded second (row 1)
  // Same line for the reading order: left one first there.
  auto b = m.boxes();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].cx, 4.5f);
  EXPECT_EQ(b[1].cx, 24.5f);
}

TEST(ReadsBefore, SameLineGoesByX) {
  DetBox a = box_at(100, 50, 20), b = box_at(20, 55, 20);
  EXPECT_TRUE(reads_before(b, a));
  EXPECT_FALSE(reads_before(a, b));
  std::vector<DetBox> v = {a, b};
  sort_reading_order(v);
  EXPECT_EQ(v[0].cx, 20.0f);
  EXPECT_EQ(v[1].cx, 100.0f);
}

TEST(ReadsBefore, DistanceEqualToHalfHeightIsAnotherLine) {
  DetBox a = box_at(20, 50, 20), b = box_at(100, 61, 20), c = box_at(100, 60, 20);
  EXPECT_TRUE(reads_before(a, b));
  EXPECT_FALSE(reads_before(b, a));
  EXPECT_TRUE(reads_before(a, c));  // 10 is not below 10: by cy
  std::vector<DetBox> v = {b, a};
  sort_reading_order(v);
  EXPECT_EQ(v[0].cy, 50.0f);
  EXPECT_EQ(v[1].cy, 61.0f);
}

TEST(ReadsBefore, UsesTheTallerOfTheTwoBoxes) {
  DetBox a = box_at(100, 50, 4), b = box_at(20, 58, 20);
  EXPECT_TRUE(reads_before(b, a));  // 8 < 0.5 * 20
  EXPECT_FALSE(reads_before(a, b));
}

TEST(SortReadingOrder, NonTransitiveTripleDependsOnArrivalOrder) {
  DetBox a = box_at(0, 8, 10), b = box_at(10, 4, 10), c = box_at(20, 0, 10);
  ASSERT_TRUE(reads_before(a, b));
  ASSERT_TRUE(reads_before(b, c));
  ASSERT_TRUE(reads_before(c, a));

  std::vector<DetBox> abc = {a, b, c};
  sort_reading_order(abc);
  EXPECT_EQ(abc[0].cx, 0.0f);
  EXPECT_EQ(abc[1].cx, 10.0f);
  EXPECT_EQ(abc[2].cx, 20.0f);

  std::vector<DetBox> acb = {a, c, b};
  sort_reading_order(acb);
  EXPECT_EQ(acb[0].cx, 20.0f);  // c
  EXPECT_EQ(acb[1].cx, 0.0f);   // a
  EXPECT_EQ(acb[2].cx, 10.0f);  // b
}

TEST(SortReadingOrder, ManyBoxesOnAGridReadRowByRow) {
  // 5 rows of 6, given in reverse; rows 30 apart, heights 20, slight tilt in cy.
  std::vector<DetBox> v;
  for (int r = 4; r >= 0; --r)
    for (int c = 5; c >= 0; --c) v.push_back(box_at(float(c * 50), float(r * 30 + c), 20.0f));
  sort_reading_order(v);
  ASSERT_EQ(v.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(v[i].cx, float((i % 6) * 50)) << i;
    EXPECT_EQ(v[i].cy, float((i / 6) * 30 + i % 6)) << i;
  }
}

TEST(SortReadingOrder, ZeroOrOneBoxIsLeftAlone) {
  std::vector<DetBox> none;
  sort_reading_order(none);
  EXPECT_TRUE(none.empty());
  std::vector<DetBox> one = {box_at(3, 4, 5)};
  sort_reading_order(one);
  EXPECT_EQ(one[0].cx, 3.0f);
}

}  // namespace
}  // namespace vorn::ocr
