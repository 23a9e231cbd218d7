// Line crops: each kept box cut out of the decoded picture as an upright
// text-line image, the recognisers' raw material.
//
// All arithmetic is 32-bit float in the written order of operations.
//
// Threading: crop_line only reads its arguments and may run on any thread.
// extract_line_crops runs crop_line on the shared oneTBB pool and blocks
// until all crops are cut.
#pragma once

#include <cstdint>
#include <vector>

#include "ocr/engine/geom.h"
#include "ocr/image/image.h"

namespace vorn::ocr {

// One upright text-line image; width and height are at least 1.
using LineCrop = RgbImage;

// The width and height of the crop crop_line cuts for a box, known before
// any pixel is cut.
struct CropSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// crop_line's output size for the box. Precondition as crop_line.
CropSize crop_size(const DetBox& box, float sx, float sy);

// Cuts one box (detection-input pixels, scaled by sx, sy to picture pixels)
// out of the picture as an upright crop by bilinear sampling with the edge
// pixels repeated outside the picture. A crop at least 1.5 times as high as
// wide is turned 90 degrees clockwise.
// Precondition: image non-empty; box, sx and sy finite.
LineCrop crop_line(const DetBox& box, float sx, float sy, const RgbImage& image);

// crop_line over all boxes in parallel; crop i belongs to box i. The service
// does not hold every crop at once: each recognition item cuts its own
// (recognize_line, engine.cpp). This serves the benchmarks, which prepare
// every line's input before they time the runs.
std::vector<LineCrop> extract_line_crops(const std::vector<DetBox>& boxes, float sx, float sy,
                                         const RgbImage& image);

}  // namespace vorn::ocr
