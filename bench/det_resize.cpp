// Detection-input resize of two pictures with the same pixel count: an
// ordinary shape and one pixel wide. Prints the median of RUNS calls of each,
// the narrow one also with the horizontal pass forced first (the order every
// picture took before), and the ratios against the ordinary shape.
//
// Usage: det_resize [RUNS [PIXELS]]   (PIXELS defaults to 178956970, the
// most a picture may have; it is rounded to a multiple of 10000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ocr/engine/det_input.h"
#include "ocr/engine/resize.h"

namespace {

using namespace vorn::ocr;
using Clock = std::chrono::steady_clock;

RgbImage picture(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, {}};
  img.pixels.resize(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 31 % 253);
  return img;
}

template <class Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double time_resize(int runs, const RgbImage& img, const ResizeOrder* forced) {
  const DetSize d = det_input_size(img.width, img.height, 960);
  return median_ms(runs, [&] {
    volatile std::uint8_t sink =
        (forced ? resize_triangle_in_order(img, d.width, d.height, *forced) : resize_triangle(img, d.width, d.height))
            .pixels[0];
    (void)sink;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::uint64_t pixels = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 178956970ull;
  const std::uint32_t rows = static_cast<std::uint32_t>(pixels / 10000);
  double ordinary = 0, narrow = 0, narrow_rows_first = 0;
  {
    const RgbImage img = picture(10000, rows);
    ordinary = time_resize(runs, img, nullptr);
  }
  {
    const RgbImage img = picture(1, rows * 10000);
    narrow = time_resize(runs, img, nullptr);
    const ResizeOrder rows_first = ResizeOrder::RowsFirst;
    narrow_rows_first = time_resize(1, img, &rows_first);
  }
  std::printf("10000 x %u: %.1f ms\n", rows, ordinary);
  std::printf("1 x %u: %.1f ms (%.2f x the ordinary shape)\n", rows * 10000, narrow, narrow / ordinary);
  std::printf("1 x %u, horizontal pass first: %.1f ms (%.2f x the ordinary shape)\n", rows * 10000,
              narrow_rows_first, narrow_rows_first / ordinary);
  return 0;
}
