// Conversion of one device sample to the tracks' signed 16-bit form.
//
// Integer formats keep their top bits; float formats are clamped to
// [-1, 1] and scaled by 32767, so full scale maps to +-32767 and -32768
// never comes from a float. NaN gives silence.
// Pure functions: safe on any thread, real-time safe.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorn::audio {

inline std::int16_t to_i16(std::int8_t x) { return static_cast<std::int16_t>(x * 256); }

inline std::int16_t to_i16(std::uint8_t x) {
  return static_cast<std::int16_t>((static_cast<int>(x) - 128) * 256);
}

inline std::int16_t to_i16(std::int16_t x) { return x; }

inline std::int16_t to_i16(std::uint16_t x) {
  return static_cast<std::int16_t>(static_cast<int>(x) - 32768);
}

// The upper 16 bits: an arithmetic shift, floor(x / 65536).
inline std::int16_t to_i16(std::int32_t x) { return static_cast<std::int16_t>(x >> 16); }

// Scaling happens in the input's own precision; the cast truncates toward 0.
template <class F>
inline std::int16_t float_to_i16(F x) {
  if (std::isnan(x)) return 0;
  const F scaled = std::clamp(x, F(-1), F(1)) * F(32767);
  return static_cast<std::int16_t>(std::clamp(scaled, F(-32768), F(32767)));
}

inline std::int16_t to_i16(float x) { return float_to_i16(x); }
inline std::int16_t to_i16(double x) { return float_to_i16(x); }

}  // namespace vorn::audio
