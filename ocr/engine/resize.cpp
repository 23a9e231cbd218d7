// Separable triangle-filter resize. Each output sample is the weighted mean of
// the input samples under a tent centred on it; when shrinking, the tent is
// widened by the scale so every input sample contributes (no aliasing). Taps
// outside the picture are left out and the rest renormalised.
//
// Memory stays near the size of the output whatever the input's shape: input
// rows are resampled horizontally in small blocks and added straight into the
// output rows they touch, and tap weights are computed as they are needed
// rather than tabulated per input pixel.
//
// The horizontal pass runs first, over every input row, which costs about
// input rows x output width. For a picture far narrower than its output and
// far taller (one pixel wide and millions high) that is hundreds of times the
// work the other order needs; there the vertical pass runs first, one output
// row at a time over an input-wide row of floats. The two orders round
// differently in the last bit, so a picture keeps the first order unless the
// second is at least four times cheaper.
//
// In that vertical pass a window can span hundreds of thousands of input
// rows. The tent's weight is linear in the row on each side of its centre,
// so each side's weighted sum is w0 * sum(v) + slope * sum(t * v), t counting
// rows from the side's first. Both sums are differences of running integer
// sums over the rows, exact, taken in one pass: per input row a few integer
// additions, where computing each row's weight for each window it falls in
// cost most of the request for a picture of 178 million one-pixel rows.
#include "ocr/engine/resize.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::ocr {
namespace {

// The taps of one output position along one axis.
struct Window {
  std::size_t first = 0;  // first input index
  std::size_t end = 0;    // one past the last
  double center = 0.0;    // in input coordinates
  double sum = 0.0;       // sum of the weights, for renormalising
};

struct Axis {
  double scale = 1.0;        // input / output
  double support = 1.0;      // tent half-width in input pixels
  double inv_support = 1.0;  // 1 / support
  std::vector<Window> windows;

  double weight(std::size_t in, const Window& w) const {
    double d = std::fabs((static_cast<double>(in) + 0.5 - w.center) * inv_support);
    return d < 1.0 ? 1.0 - d : 0.0;
  }
};

// The windows of an axis; their weight sums come from add_sums, which
// visits every tap.
Axis make_axis(std::size_t in, std::size_t out) {
  Axis a;
  a.scale = static_cast<double>(in) / static_cast<double>(out);
  a.support = std::max(a.scale, 1.0);
  a.inv_support = 1.0 / a.support;
  a.windows.resize(out);
  for (std::size_t o = 0; o < out; ++o) {
    Window& w = a.windows[o];
    w.center = (static_cast<double>(o) + 0.5) * a.scale;
    double lo = std::floor(w.center - a.support);
    double hi = std::ceil(w.center + a.support);
    w.first = static_cast<std::size_t>(std::clamp(lo, 0.0, static_cast<double>(in - 1)));
    w.end = static_cast<std::size_t>(std::clamp(hi, static_cast<double>(w.first + 1),
                                                static_cast<double>(in)));
  }
  return a;
}

void add_sums(Axis& a) {
  for (Window& w : a.windows) {
    for (std::size_t i = w.first; i < w.end; ++i) w.sum += a.weight(i, w);
    // The input pixel under the centre is always within half a pixel of it.
    assert(w.sum > 0.0);
  }
}

// Sum of the window lengths of an axis: the tap count, the estimate of one
// pass along it per line that chooses the order. The columns-first vertical
// pass runs on running sums instead of taps, but the estimate stays so that
// each picture keeps the order, and with it the last bits, it always had.
double tap_count(const Axis& a) {
  double n = 0.0;
  for (const Window& w : a.windows) n += static_cast<double>(w.end - w.first);
  return n;
}

ResizeOrder order_for(std::size_t in_w, std::size_t in_h, const Axis& ax, const Axis& ay) {
  const double out_w = static_cast<double>(ax.windows.size()), out_h = static_cast<double>(ay.windows.size());
  const double rows_first = static_cast<double>(in_h) * tap_count(ax) + tap_count(ay) * out_w;
  const double columns_first = tap_count(ay) * static_cast<double>(in_w) + out_h * tap_count(ax);
  return 4.0 * columns_first < rows_first ? ResizeOrder::ColumnsFirst : ResizeOrder::RowsFirst;
}

// Sums of non-negative weights are never negative: adding a half and
// truncating rounds halves away from zero.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::min(v + 0.5f, 255.0f)); }

// One side of a tent over input rows [first, end): the weight of row
// first + t is w0 + slope * t.
struct Side {
  std::size_t first = 0, end = 0;
  double w0 = 0.0, slope = 0.0;
};

// The two sides of output row `o`'s tent, over the rows whose weight is
// above zero (the weight of row y is 1 - |y + 0.5 - center| / support).
std::array<Side, 2> tent_sides(const Axis& a, const Window& w, std::size_t in) {
  const double c = w.center - 0.5;  // the centre in row numbers
  auto row_at = [in](double v) { return static_cast<std::size_t>(std::clamp(v, 0.0, static_cast<double>(in))); };
  const std::size_t lo = row_at(std::floor(c - a.support) + 1.0);
  const std::size_t end = row_at(std::ceil(c + a.support));
  const std::size_t mid = std::clamp(row_at(std::ceil(c)), lo, end);
  Side left{lo, mid, 1.0 - (c - static_cast<double>(lo)) * a.inv_support, a.inv_support};
  Side right{mid, end, 1.0 - (static_cast<double>(mid) - c) * a.inv_support, -a.inv_support};
  return {left, right};
}

// Adds row y's values to the running sums of the values and of y x value.
void add_row(const std::uint8_t* src, std::uint64_t y, std::size_t values, std::uint64_t* sum,
             std::uint64_t* moment) {
  if (values == 3) {  // one pixel wide: the case with the most rows per byte
    sum[0] += src[0];
    sum[1] += src[1];
    sum[2] += src[2];
    moment[0] += y * src[0];
    moment[1] += y * src[1];
    moment[2] += y * src[2];
    return;
  }
  for (std::size_t i = 0; i < values; ++i) {
    sum[i] += src[i];
    moment[i] += y * src[i];
  }
}

// Vertical pass first: each output row is the weighted sum of its input rows
// at full input width, then resampled horizontally. The weighted sums come
// from running sums over all input rows, taken once, in order, and noted
// where a tent's side begins or ends.
RgbImage resize_columns_first(const RgbImage& image, const Axis& ax, const Axis& ay) {
  const std::size_t in_w = image.width, in_h = image.height, out_w = ax.windows.size(), out_h = ay.windows.size();
  const std::size_t values = in_w * 3;
  std::vector<std::array<Side, 2>> sides(out_h);
  std::vector<std::size_t> marks;  // rows where a side begins or ends, ascending
  for (std::size_t oy = 0; oy < out_h; ++oy) {
    sides[oy] = tent_sides(ay, ay.windows[oy], in_h);
    for (const Side& side : sides[oy]) marks.insert(marks.end(), {side.first, side.end});
  }
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  auto mark_of = [&](std::size_t row) {
    return static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), row) - marks.begin());
  };

  // Per input value, the sum of the values of rows 0 .. y - 1 and of y x
  // value, noted at each mark. At most 2^28 rows of 255 keep both within
  // 64 bits.
  std::vector<std::uint64_t> sum(values), moment(values);
  std::vector<std::uint64_t> noted_sum(marks.size() * values), noted_moment(marks.size() * values);
  for (std::size_t k = 0; k < marks.size(); ++k) {
    // Rows from the previous mark up to this one, then note the sums.
    for (std::size_t y = k == 0 ? 0 : marks[k - 1]; y < marks[k]; ++y)
      add_row(image.pixels.data() + y * values, y, values, sum.data(), moment.data());
    std::copy(sum.begin(), sum.end(), noted_sum.begin() + k * values);
    std::copy(moment.begin(), moment.end(), noted_moment.begin() + k * values);
  }

  RgbImage out;
  out.width = static_cast<std::uint32_t>(out_w);
  out.height = static_cast<std::uint32_t>(out_h);
  out.pixels.resize(out_w * out_h * 3);
  std::vector<float> column_sums(values);
  std::vector<double> weighted(values);
  for (std::size_t oy = 0; oy < out_h; ++oy) {
    std::fill(weighted.begin(), weighted.end(), 0.0);
    double total = 0.0;  // the sum of the weights
    for (const Side& side : sides[oy]) {
      if (side.end <= side.first) continue;
      const std::uint64_t* s0 = noted_sum.data() + mark_of(side.first) * values;
      const std::uint64_t* s1 = noted_sum.data() + mark_of(side.end) * values;
      const std::uint64_t* m0 = noted_moment.data() + mark_of(side.first) * values;
      const std::uint64_t* m1 = noted_moment.data() + mark_of(side.end) * values;
      const double n = static_cast<double>(side.end - side.first);
      total += side.w0 * n + side.slope * (n * (n - 1.0) / 2.0);
      for (std::size_t i = 0; i < values; ++i) {
        const std::uint64_t v = s1[i] - s0[i];
        const std::uint64_t tv = (m1[i] - m0[i]) - side.first * v;  // rows counted from the side's first
        weighted[i] += side.w0 * static_cast<double>(v) + side.slope * static_cast<double>(tv);
      }
    }
    for (std::size_t i = 0; i < values; ++i) column_sums[i] = static_cast<float>(weighted[i] / total);
    std::uint8_t* dst = out.pixels.data() + oy * out_w * 3;
    for (std::size_t ox = 0; ox < out_w; ++ox, dst += 3) {
      const Window& h = ax.windows[ox];
      float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
      for (std::size_t i = h.first; i < h.end; ++i) {
        const float t = static_cast<float>(ax.weight(i, h) / h.sum);
        s0 += t * column_sums[i * 3];
        s1 += t * column_sums[i * 3 + 1];
        s2 += t * column_sums[i * 3 + 2];
      }
      dst[0] = to_byte(s0);
      dst[1] = to_byte(s1);
      dst[2] = to_byte(s2);
    }
  }
  return out;
}

// Horizontal pass first, in blocks of input rows.
RgbImage resize_rows_first(const RgbImage& image, const Axis& ax, const Axis& ay) {
  const std::size_t in_w = image.width, in_h = image.height;
  const std::size_t out_w = ax.windows.size(), out_h = ay.windows.size();

  std::vector<float> acc(out_w * out_h * 3, 0.0f);
  constexpr std::size_t kBlock = 16;  // input rows resampled horizontally at once
  std::vector<float> hrows(kBlock * out_w * 3);
  std::vector<float> taps;
  std::size_t first_open = 0;  // first output row whose window is not yet behind us

  for (std::size_t y0 = 0; y0 < in_h; y0 += kBlock) {
    const std::size_t rows = std::min(kBlock, in_h - y0);
    // Horizontal pass over the block; each column's weights serve all its rows.
    for (std::size_t ox = 0; ox < out_w; ++ox) {
      const Window& w = ax.windows[ox];
      taps.resize(w.end - w.first);
      for (std::size_t i = w.first; i < w.end; ++i)
        taps[i - w.first] = static_cast<float>(ax.weight(i, w) / w.sum);
      for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = image.pixels.data() + ((y0 + r) * in_w + w.first) * 3;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        for (std::size_t t = 0; t < taps.size(); ++t, src += 3) {
          s0 += taps[t] * src[0];
          s1 += taps[t] * src[1];
          s2 += taps[t] * src[2];
        }
        float* dst = hrows.data() + (r * out_w + ox) * 3;
        dst[0] = s0;
        dst[1] = s1;
        dst[2] = s2;
      }
    }
    // Vertical pass: add each resampled row into the output rows it reaches.
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t y = y0 + r;
      while (first_open < out_h && ay.windows[first_open].end <= y) ++first_open;
      for (std::size_t oy = first_open; oy < out_h && ay.windows[oy].first <= y; ++oy) {
        const Window& w = ay.windows[oy];
        if (y >= w.end) continue;
        const float k = static_cast<float>(ay.weight(y, w) / w.sum);
        if (k == 0.0f) continue;
        const float* src = hrows.data() + r * out_w * 3;
        float* dst = acc.data() + oy * out_w * 3;
        for (std::size_t i = 0; i < out_w * 3; ++i) dst[i] += k * src[i];
      }
    }
  }

  RgbImage out;
  out.width = static_cast<std::uint32_t>(out_w);
  out.height = static_cast<std::uint32_t>(out_h);
  out.pixels.resize(acc.size());
  for (std::size_t i = 0; i < acc.size(); ++i) out.pixels[i] = to_byte(acc[i]);
  return out;
}

}  // namespace

ResizeOrder resize_order(std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w, std::uint32_t out_h) {
  return order_for(in_w, in_h, make_axis(in_w, out_w), make_axis(in_h, out_h));
}

namespace {

// The given order, or the cheaper one when none is given.
RgbImage resize(const RgbImage& image, std::uint32_t width, std::uint32_t height, const ResizeOrder* order) {
  assert(image.width > 0 && image.height > 0 && width > 0 && height > 0);
  Axis ax = make_axis(image.width, width);
  Axis ay = make_axis(image.height, height);
  const ResizeOrder use = order != nullptr ? *order : order_for(image.width, image.height, ax, ay);
  add_sums(ax);
  if (use == ResizeOrder::ColumnsFirst) return resize_columns_first(image, ax, ay);
  add_sums(ay);
  return resize_rows_first(image, ax, ay);
}

}  // namespace

RgbImage resize_triangle_in_order(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                                  ResizeOrder order) {
  return resize(image, width, height, &order);
}

RgbImage resize_triangle(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, nullptr);
}

}  // namespace vorn::ocr
