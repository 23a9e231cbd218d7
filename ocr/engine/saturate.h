// Float to unsigned integer conversion the way the engine's size and index
// arithmetic needs it: negative and NaN give 0, values beyond the type's range
// give its maximum, everything else is truncated towards zero.
// Pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace vorn::ocr {

inline std::uint64_t saturate_u64(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

inline std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace vorn::ocr
