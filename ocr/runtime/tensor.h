// A network output seen where the runtime left it, and the text form of a
// shape used in messages. Plain values: safe to copy, and to read from any
// thread while the run's outputs a view points into live.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn::ocr {

// One output of a network run read where the runtime left it: valid only
// while the run's output values live.
struct OutputView {
  std::vector<std::uint64_t> shape;  // outermost first
  std::span<const float> data;       // row-major; as many values as the product of shape
};

// Dimensions as decimal numbers between brackets, ", " between two:
// [1, 40, 97], and [] for no dimensions.
inline std::string dims_text(const std::vector<std::uint64_t>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(dims[i]);
  }
  out += ']';
  return out;
}

}  // namespace vorn::ocr
