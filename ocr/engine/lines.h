// The per-line readings that recognition produces and the result stage
// consumes. Plain values.
#pragma once

#include <cstddef>
#include <string>

namespace vorn::ocr {

// The current reading of one kept box. The engine holds one per kept box,
// in reading order, each starting as the empty text with confidence 0.0.
struct LineText {
  std::string text;  // UTF-8
  float confidence = 0.0f;
};

// One recognised crop as a recognition stage returns it. `index` is the
// crop's position in the crop list, which is the kept box's position in
// reading order.
struct LineResult {
  std::size_t index = 0;
  std::string text;  // UTF-8
  float confidence = 0.0f;
};

}  // namespace vorn::ocr
