// Separable triangle-filter resize. Each output sample is the weighted mean of
// the input samples under a tent centred on it; when shrinking, the tent is
// widened by the scale so every input sample contributes (no aliasing). Taps
// outside the picture are left out and the rest renormalised.
//
// Memory stays near the size of the output whatever the input's shape: input
// rows are resampled horizontally in small blocks and added straight into the
// output rows they touch, and tap weights are computed as they are needed
// rather than tabulated per input pixel.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ocr/engine/preproc.h"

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
  double inv_support = 1.0;  // 1 / tent half-width
  std::vector<Window> windows;

  double weight(std::size_t in, const Window& w) const {
    double d = std::fabs((static_cast<double>(in) + 0.5 - w.center) * inv_support);
    return d < 1.0 ? 1.0 - d : 0.0;
  }
};

Axis make_axis(std::size_t in, std::size_t out) {
  Axis a;
  a.scale = static_cast<double>(in) / static_cast<double>(out);
  double support = std::max(a.scale, 1.0);  // tent half-width in input pixels
  a.inv_support = 1.0 / support;
  a.windows.resize(out);
  for (std::size_t o = 0; o < out; ++o) {
    Window& w = a.windows[o];
    w.center = (static_cast<double>(o) + 0.5) * a.scale;
    double lo = std::floor(w.center - support);
    double hi = std::ceil(w.center + support);
    w.first = static_cast<std::size_t>(std::clamp(lo, 0.0, static_cast<double>(in - 1)));
    w.end = static_cast<std::size_t>(std::clamp(hi, static_cast<double>(w.first + 1),
                                                static_cast<double>(in)));
    for (std::size_t i = w.first; i < w.end; ++i) w.sum += a.weight(i, w);
    // The input pixel under the centre is always within half a pixel of it.
    assert(w.sum > 0.0);
  }
  return a;
}

}  // namespace

RgbImage resize_triangle(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  assert(image.width > 0 && image.height > 0 && width > 0 && height > 0);
  const std::size_t in_w = image.width, in_h = image.height;
  const std::size_t out_w = width, out_h = height;
  const Axis ax = make_axis(in_w, out_w);
  const Axis ay = make_axis(in_h, out_h);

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
  out.width = width;
  out.height = height;
  out.pixels.resize(acc.size());
  // Sums of non-negative weights are never negative: adding a half and
  // truncating rounds halves away from zero.
  for (std::size_t i = 0; i < acc.size(); ++i)
    out.pixels[i] = static_cast<std::uint8_t>(std::min(acc[i] + 0.5f, 255.0f));
  return out;
}

}  // namespace vorn::ocr
