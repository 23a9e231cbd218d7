/*
 * Cuts detected boxes out of the decoded picture as upright line images. crop_frame maps a box's
 * ordered corners to picture pixels and fixes the crop's sides, so crop_size can report a crop's
 * size before any pixel is cut, and crop_line then samples exactly that many pixels. Each output
 * pixel is sampled bilinearly along the box's edges, and tall crops are written turned a quarter
 * clockwise. extract_line_crops cuts every box on the oneTBB pool.
 */
#include "ocr/engine/line_crop.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "ocr/engine/saturate.h"

namespace vorn::ocr {
namespace {

// Float sample to byte: rounded (halves away from zero), saturated, NaN 0.
std::uint8_t to_byte(float v) {
  v = std::round(v);
  // NaN and every value at or below zero fail this test, so -0.4, which rounds to -0, also gives
  // 0.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

// The larger of two lengths; a NaN gives way to the other.
float longer(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

float edge_length(Point a, Point b) {
  float dx = b.x - a.x;
  float dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Rounded (halves away from zero), at least 1.
std::uint32_t crop_side(float len) { return std::max<std::uint32_t>(saturate_u32(std::round(len)), 1); }

// The box's corners in picture pixels and the sides of the cut before any
// turn.
struct CropFrame {
  Point tl, tr, br, bl;
  std::uint32_t cw = 1, ch = 1;
  bool rotate = false;  // turned 90 degrees clockwise
};

CropFrame crop_frame(const DetBox& box, float sx, float sy) {
  std::array<Point, 4> c = rect_corners(box);
  for (Point& p : c) p = Point{p.x * sx, p.y * sy};
  CropFrame f{c[0], c[1], c[2], c[3]};
  // The width comes from the top and bottom edges and the height from the left and right ones,
  // taking the longer edge of each pair.
  f.cw = crop_side(longer(edge_length(f.tl, f.tr), edge_length(f.bl, f.br)));
  f.ch = crop_side(longer(edge_length(f.tl, f.bl), edge_length(f.tr, f.br)));
  // For example, cw 20 and ch 30 give 1.5, so the crop is turned and comes out 30 wide and 20
  // high; with ch 29 it stays upright.
  f.rotate = static_cast<float>(f.ch) / static_cast<float>(f.cw) >= 1.5f;
  return f;
}

}  // namespace

CropSize crop_size(const DetBox& box, float sx, float sy) {
  const CropFrame f = crop_frame(box, sx, sy);
  // Swaps the sides exactly as crop_line's output does, so a size read here matches the crop cut
  // later.
  return f.rotate ? CropSize{f.ch, f.cw} : CropSize{f.cw, f.ch};
}

LineCrop crop_line(const DetBox& box, float sx, float sy, const RgbImage& image) {
  const CropFrame f = crop_frame(box, sx, sy);
  const Point tl = f.tl, tr = f.tr, bl = f.bl;
  const std::uint32_t cw = f.cw, ch = f.ch;
  const float fcw = static_cast<float>(cw), fch = static_cast<float>(ch);
  // One crop-pixel step along the top edge and one down the left edge, in picture pixels.
  const Point du{(tr.x - tl.x) / fcw, (tr.y - tl.y) / fcw};
  const Point dv{(bl.x - tl.x) / fch, (bl.y - tl.y) / fch};

  const bool rotate = f.rotate;
  LineCrop out;
  out.width = rotate ? ch : cw;
  out.height = rotate ? cw : ch;
  // The buffer holds cw x ch pixels either way; turning changes only where each pixel lands.
  out.pixels.resize(static_cast<std::size_t>(cw) * ch * 3);

  const std::int64_t max_x = static_cast<std::int64_t>(image.width) - 1;
  const std::int64_t max_y = static_cast<std::int64_t>(image.height) - 1;
  for (std::uint32_t j = 0; j < ch; ++j) {
    const float fj = static_cast<float>(j) + 0.5f;
    for (std::uint32_t i = 0; i < cw; ++i) {
      const float fi = static_cast<float>(i) + 0.5f;
      // Crop pixel centre (i + 0.5, j + 0.5) is mapped along du and dv from tl. It is then shifted
      // by half a pixel, so that integer results fall on source pixel centres.
      const float px = ((fi * du.x + tl.x) + fj * dv.x) - 0.5f;
      const float py = ((fi * du.y + tl.y) + fj * dv.y) - 0.5f;
      const float flx = std::floor(px), fly = std::floor(py);
      const float fx = px - flx, fy = py - fly;
      // Far-off or NaN positions land on the edge pixels like any outside one.
      const std::int64_t x0 = std::isnan(flx) ? 0 : static_cast<std::int64_t>(std::clamp(flx, -2.0f, 4294967296.0f));
      const std::int64_t y0 = std::isnan(fly) ? 0 : static_cast<std::int64_t>(std::clamp(fly, -2.0f, 4294967296.0f));
      // Clamping both neighbours repeats the edge pixels: at px -1.5, x0 is -2 and both xa and xb
      // become 0.
      const std::size_t xa = std::clamp<std::int64_t>(x0, 0, max_x);
      const std::size_t xb = std::clamp<std::int64_t>(x0 + 1, 0, max_x);
      const std::size_t ya = std::clamp<std::int64_t>(y0, 0, max_y);
      const std::size_t yb = std::clamp<std::int64_t>(y0 + 1, 0, max_y);
      // The starts of the two neighbouring source rows, which are packed at width * 3 bytes each.
      const std::uint8_t* pa = image.pixels.data() + ya * image.width * 3;
      const std::uint8_t* pb = image.pixels.data() + yb * image.width * 3;

      // Destination: as sampled, or turned clockwise (x, y) -> (ch - 1 - y, x).
      const std::size_t at = rotate ? (static_cast<std::size_t>(i) * ch + (ch - 1 - j)) * 3
                                    : (static_cast<std::size_t>(j) * cw + i) * 3;
      for (int k = 0; k < 3; ++k) {
        // Each channel is interpolated across x within both rows, then across y.
        const float top = pa[xa * 3 + k] * (1.0f - fx) + pa[xb * 3 + k] * fx;
        const float bottom = pb[xa * 3 + k] * (1.0f - fx) + pb[xb * 3 + k] * fx;
        const float v = top * (1.0f - fy) + bottom * fy;
        out.pixels[at + k] = to_byte(v);
      }
    }
  }
  return out;
}

std::vector<LineCrop> extract_line_crops(const std::vector<DetBox>& boxes, float sx, float sy,
                                         const RgbImage& image) {
  // The vector is sized before the loop so that each task assigns only its own slots, and crop i
  // stays with box i whatever order the tasks run in.
  std::vector<LineCrop> crops(boxes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, boxes.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        crops[i] = crop_line(boxes[i], sx, sy, image);
                    });
  return crops;
}

}  // namespace vorn::ocr
