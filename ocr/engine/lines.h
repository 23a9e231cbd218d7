// One line's reading, the single form it takes from CTC decoding to the
// result stage, and the same reading tagged with its line's position as a
// recognition stage returns it. Plain values.
#pragma once

#include <cstddef>
#include <string>

namespace vorn::ocr {

// The reading of one line: what CTC decoding gives, and the current reading
// of one kept box. The engine holds one per kept box, in reading order, each
// starting as the empty text with confidence 0.0.
struct LineText {
  std::string text;  // UTF-8
  float confidence = 0.0f;
};

// One recognised crop as a recognition stage returns it: its reading and
// `index`, the crop's position in the crop list, which is the kept box's
// position in reading order.
struct LineResult {
  std::size_t index = 0;
  LineText reading;
};

}  // namespace vorn::ocr
