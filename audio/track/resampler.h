// Linear-interpolation rate converter from a device rate to 48 kHz.
//
// `ratio` is input frames consumed per output sample (input rate / 48000);
// exactly 1.0 is pass-through. `pos` is the read position of the next
// output sample counted from the first frame of the next buffer; it carries
// the fractional phase across buffers and is never reset.
//
// The last input frame of each buffer is carried into the next one, and the
// output interpolates one frame behind the read position: the sample at
// position p lies between frames p - 1 and p, where frame -1 is the carried
// one. The last frame of a buffer is thus never held against itself, and
// the output is the same however the input is cut into buffers; each buffer
// still yields the samples at pos, pos + ratio, ... below its frame count.
//
// Threading: `run` and `pos` belong to the one thread that converts buffers
// (a real-time callback). `ratio` is atomic so another thread (the tap's
// starter or supervisor) may call `set_ratio` while a buffer is converted;
// a run reads it once and uses the old or the new value throughout.
//
// Real-time rule: `run` never locks, allocates or does I/O; its work is
// linear in the frame count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vorn::audio {

// Smallest ratio change that is stored: the 64-bit float epsilon, 2^-52.
inline constexpr double RATIO_EPSILON = 2.220446049250313e-16;

// Device rates from 0.73 Hz to 3.1 GHz; anything else is not a rate.
inline constexpr double MIN_RATIO = 1.0 / 65536.0;
inline constexpr double MAX_RATIO = 65536.0;

class Resampler {
 public:
  Resampler() = default;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Stores `ratio` only when it differs from the current one by at least
  // RATIO_EPSILON; returns whether it stored. `pos` is not touched.
  // A ratio outside [MIN_RATIO, MAX_RATIO] (zero, negative, NaN, infinite
  // or absurd) is never stored: `run` would not advance and would spin
  // inside the audio callback, or overflow its fixed-point position.
  bool set_ratio(double ratio) {
    if (!(ratio >= MIN_RATIO && ratio <= MAX_RATIO)) return false;
    double current = ratio_.load(std::memory_order_relaxed);
    if (!(std::fabs(ratio - current) >= RATIO_EPSILON)) return false;
    ratio_.store(ratio, std::memory_order_relaxed);
    return true;
  }

  double ratio() const { return ratio_.load(std::memory_order_relaxed); }
  double pos() const { return static_cast<double>(pos_) / ONE; }

  // When the ratio is exactly 1.0: keeps the state that `run` over these
  // `frames` frames would keep and returns true, and the caller delivers
  // the frames unchanged itself (in one piece, say). Otherwise changes
  // nothing and returns false.
  template <class SampleAt>
  bool pass_through(std::size_t frames, SampleAt&& sample_at) {
    if (ratio_.load(std::memory_order_relaxed) != 1.0) return false;
    if (frames == 0) return true;
    carried_ = sample_at(frames - 1);
    has_carried_ = true;
    return true;
  }

  // Converts `frames` input frames. `sample_at(i)` returns the 16-bit sample
  // of input frame i (0 <= i < frames); `push(s)` takes each output sample
  // in order. Before the first buffer the carried frame is that buffer's
  // frame 0.
  template <class SampleAt, class Push>
  void run(std::size_t frames, SampleAt&& sample_at, Push&& push) {
    if (frames == 0) return;
    if (!has_carried_) {
      carried_ = sample_at(0);
      has_carried_ = true;
    }
    const double ratio = ratio_.load(std::memory_order_relaxed);
    if (ratio == 1.0) {
      for (std::size_t i = 0; i < frames; ++i) push(sample_at(i));
      carried_ = sample_at(frames - 1);
      return;
    }
    // Whole steps in fixed point, so that cutting the input differently
    // cannot change where an output sample falls.
    const std::uint64_t step = to_fixed(ratio);
    const std::uint64_t end = static_cast<std::uint64_t>(frames) << FRACTION_BITS;
    while (pos_ < end) {
      const std::size_t i = static_cast<std::size_t>(pos_ >> FRACTION_BITS);
      const double a = i == 0 ? carried_ : sample_at(i - 1);
      const double b = sample_at(i);
      const double frac = static_cast<double>(pos_ & FRACTION_MASK) / ONE;
      const double y = a + (b - a) * frac;
      push(static_cast<std::int16_t>(std::clamp(y, -32768.0, 32767.0)));
      pos_ += step;
    }
    pos_ -= end;
    carried_ = sample_at(frames - 1);
  }

 private:
  // Written by the configuring thread, read by the converting thread.
  std::atomic<double> ratio_{1.0};
  static_assert(std::atomic<double>::is_always_lock_free, "the audio callback must not lock");
  static constexpr int FRACTION_BITS = 32;
  static constexpr double ONE = 4294967296.0;  // 2^FRACTION_BITS
  static constexpr std::uint64_t FRACTION_MASK = (std::uint64_t{1} << FRACTION_BITS) - 1;
  // Rounded up, so a buffer never yields more samples than the exact
  // ratio gives.
  static std::uint64_t to_fixed(double frames) {
    return static_cast<std::uint64_t>(std::ceil(frames * ONE));
  }

  // Owned by the converting thread.
  std::uint64_t pos_ = 0;  // in 2^-32 input frames
  std::int16_t carried_ = 0;  // last frame of the previous buffer
  bool has_carried_ = false;
};

}  // namespace vorn::audio
