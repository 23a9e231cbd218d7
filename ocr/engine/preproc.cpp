/*
 * Turns a decoded RGB picture into the float inputs of the detection and recognition networks, and
 * cuts detected boxes out as upright line crops. det_input_size picks the detector's input size
 * and det_input_tensor fills it. crop_line samples each box bilinearly from the full picture, and
 * extract_line_crops runs it once per box on the pool. rec_target_width and rec_input_tensor scale
 * a crop into a zero-padded recognition input. Pixels are interleaved RGB bytes, while the tensors
 * are planar with the channel order reversed.
 */
#include "ocr/engine/preproc.h"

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
  // A NaN compares false here, so it returns 0 together with every negative value.
  if (!(v > 0.0f)) return 0;
  // Below 255 the rounded value fits a byte exactly.
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

// The larger of two lengths; a NaN gives way to the other.
float longer(float a, float b) {
  // Lets a crop side come from the other edge when one edge length is NaN.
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

}  // namespace

float ink_ratio(const RgbImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  if (n == 0) return 0.0f;
  const std::uint8_t* p = image.pixels.data();
  std::uint64_t ink = 0;
  for (std::size_t i = 0; i < n; ++i, p += 3) {
    // The parentheses fix the order of the additions, so the luma bits match the formula in the
    // header.
    float luma = (0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2];
    if (luma < INK_LUMA_LIMIT) ++ink;
  }
  // Pixels are counted one by one, and the empty case above avoids dividing 0 by 0.
  return static_cast<float>(ink) / static_cast<float>(n);
}

DetSize det_input_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const float m = static_cast<float>(std::max(width, height));
  const float limit = static_cast<float>(max_side);
  // Only scales down. For example, 1000x500 with max_side 960 gives s = 0.96, so width 960 / 32 =
  // 30 steps = 960 and height 480 / 32 = 15 steps = 480.
  const float s = m > limit ? limit / m : 1.0f;
  auto side = [s](std::uint32_t v) {
    // 0.03125 is 1/32, the DET_SIDE_STEP, so this counts steps. Scaling happens before the
    // division, in this order.
    std::uint32_t steps = saturate_u32(std::round((static_cast<float>(v) * s) * 0.03125f));
    // A side that rounds to zero steps still gets one step, 32.
    return std::max(DET_SIDE_STEP * steps, DET_SIDE_STEP);
  };
  return DetSize{side(width), side(height)};
}

std::vector<float> det_input_tensor(const RgbImage& image, std::uint32_t W, std::uint32_t H) {
  const RgbImage small = resize_triangle(image, W, H);
  const std::size_t plane = static_cast<std::size_t>(W) * H;
  std::vector<float> out(3 * plane);
  const std::uint8_t* p = small.pixels.data();
  for (std::size_t i = 0; i < plane; ++i, p += 3) {
    // Division by 255, not a multiplication: the values must match bit for bit.
    out[i] = (static_cast<float>(p[2]) / 255.0f - 0.485f) / 0.229f;
    out[plane + i] = (static_cast<float>(p[1]) / 255.0f - 0.456f) / 0.224f;
    out[2 * plane + i] = (static_cast<float>(p[0]) / 255.0f - 0.406f) / 0.225f;
  }
  return out;
}

LineCrop crop_line(const DetBox& box, float sx, float sy, const RgbImage& image) {
  std::array<Point, 4> c = rect_corners(box);
  for (Point& p : c) p = Point{p.x * sx, p.y * sy};
  // The corners are taken in the order top-left, top-right, bottom-right, bottom-left, already
  // scaled to picture pixels.
  const Point tl = c[0], tr = c[1], br = c[2], bl = c[3];

  // For corners (0,0), (100,0), (100,20), (0,20) this gives cw = 100 and ch = 20.
  const std::uint32_t cw = crop_side(longer(edge_length(tl, tr), edge_length(bl, br)));
  const std::uint32_t ch = crop_side(longer(edge_length(tl, bl), edge_length(tr, br)));
  const float fcw = static_cast<float>(cw), fch = static_cast<float>(ch);
  // du and dv are the picture-space steps per output pixel along the top and left edges.
  const Point du{(tr.x - tl.x) / fcw, (tr.y - tl.y) / fcw};
  const Point dv{(bl.x - tl.x) / fch, (bl.y - tl.y) / fch};

  // For example, ch = 30 and cw = 20 give 1.5, so the crop turns.
  const bool rotate = fch / fcw >= 1.5f;
  LineCrop out;
  out.width = rotate ? ch : cw;
  out.height = rotate ? cw : ch;
  // The buffer holds cw * ch pixels whether or not the crop turns.
  out.pixels.resize(static_cast<std::size_t>(cw) * ch * 3);

  const std::int64_t max_x = static_cast<std::int64_t>(image.width) - 1;
  const std::int64_t max_y = static_cast<std::int64_t>(image.height) - 1;
  for (std::uint32_t j = 0; j < ch; ++j) {
    const float fj = static_cast<float>(j) + 0.5f;
    for (std::uint32_t i = 0; i < cw; ++i) {
      const float fi = static_cast<float>(i) + 0.5f;
      // Samples at output pixel centres (+0.5), then subtracts 0.5 so that input pixel k's centre
      // sits at coordinate k.
      const float px = ((fi * du.x + tl.x) + fj * dv.x) - 0.5f;
      const float py = ((fi * du.y + tl.y) + fj * dv.y) - 0.5f;
      const float flx = std::floor(px), fly = std::floor(py);
      const float fx = px - flx, fy = py - fly;
      // Far-off or NaN positions land on the edge pixels like any outside one.
      const std::int64_t x0 = std::isnan(flx) ? 0 : static_cast<std::int64_t>(std::clamp(flx, -2.0f, 4294967296.0f));
      const std::int64_t y0 = std::isnan(fly) ? 0 : static_cast<std::int64_t>(std::clamp(fly, -2.0f, 4294967296.0f));
      // Clamping x0 and x0 + 1 separately makes any position outside the picture repeat its edge
      // pixel.
      const std::size_t xa = std::clamp<std::int64_t>(x0, 0, max_x);
      const std::size_t xb = std::clamp<std::int64_t>(x0 + 1, 0, max_x);
      const std::size_t ya = std::clamp<std::int64_t>(y0, 0, max_y);
      const std::size_t yb = std::clamp<std::int64_t>(y0 + 1, 0, max_y);
      const std::uint8_t* pa = image.pixels.data() + ya * image.width * 3;
      const std::uint8_t* pb = image.pixels.data() + yb * image.width * 3;

      // Destination: as sampled, or turned clockwise (x, y) -> (ch - 1 - y, x).
      const std::size_t at = rotate ? (static_cast<std::size_t>(i) * ch + (ch - 1 - j)) * 3
                                    : (static_cast<std::size_t>(j) * cw + i) * 3;
      // Interpolates along x in both rows, then blends the two rows by fy, one channel at a time.
      for (int k = 0; k < 3; ++k) {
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
  std::vector<LineCrop> crops(boxes.size());
  // Each crop writes only its own slot, so the bodies share no mutable state.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, boxes.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        crops[i] = crop_line(boxes[i], sx, sy, image);
                    });
  return crops;
}

std::uint32_t rec_target_width(const LineCrop& crop, std::uint32_t bucket) {
  // The max with 1 keeps a zero height from dividing by zero.
  const float ratio =
      static_cast<float>(crop.width) / static_cast<float>(std::max<std::uint32_t>(crop.height, 1));
  // For a 200x40 crop the ratio is 5, so ceil(5 * 48) = 240. With bucket 320 this stays 240; with
  // bucket 160 it is cut to 160.
  return std::clamp<std::uint32_t>(saturate_u32(std::ceil(ratio * 48.0f)), 1, std::max<std::uint32_t>(bucket, 1));
}

std::vector<float> rec_input_tensor(const LineCrop& crop, std::uint32_t bucket) {
  const std::uint32_t tw = rec_target_width(crop, bucket);

  const std::size_t plane = static_cast<std::size_t>(REC_HEIGHT) * bucket;
  // The zero fill is the padding left in columns tw and beyond.
  std::vector<float> out(3 * plane, 0.0f);
  if (crop.width == 0 || crop.height == 0) return out;  // nothing to scale; crop_line never makes these
  const RgbImage line = resize_triangle(crop, tw, REC_HEIGHT);
  for (std::uint32_t y = 0; y < REC_HEIGHT; ++y) {
    // Source rows are tw pixels wide, while tensor rows are bucket wide.
    const std::uint8_t* p = line.pixels.data() + static_cast<std::size_t>(y) * tw * 3;
    for (std::uint32_t x = 0; x < tw; ++x, p += 3) {
      const std::size_t i = static_cast<std::size_t>(y) * bucket + x;
      // Maps 0..255 onto -1..1, with blue in plane 0.
      out[i] = static_cast<float>(p[2]) / 127.5f - 1.0f;
      out[plane + i] = static_cast<float>(p[1]) / 127.5f - 1.0f;
      out[2 * plane + i] = static_cast<float>(p[0]) / 127.5f - 1.0f;
    }
  }
  return out;
}

}  // namespace vorn::ocr
