// Linear-interpolation rate converter from a device rate to 48 kHz.
//
// `ratio` is input frames consumed per output sample (input rate / 48000);
// exactly 1.0 is pass-through. `pos` is the read position of the next
// output sample counted from the first frame of the next buffer; it carries
// the fractional phase across buffers and is never reset.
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

class Resampler {
 public:
  Resampler() = default;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Stores `ratio` only when it differs from the current one by at least
  // RATIO_EPSILON; returns whether it stored. `pos` is not touched.
  // A ratio that is not a finite positive number is never stored: `run`
  // would not advance and would spin inside the audio callback.
  bool set_ratio(double ratio) {
    if (!std::isfinite(ratio) || !(ratio > 0.0)) return false;
    double current = ratio_.load(std::memory_order_relaxed);
    if (!(std::fabs(ratio - current) >= RATIO_EPSILON)) return false;
    ratio_.store(ratio, std::memory_order_relaxed);
    return true;
  }

  double ratio() const { return ratio_.load(std::memory_order_relaxed); }
  double pos() const { return pos_; }

  // Converts `frames` input frames. `sample_at(i)` returns the 16-bit sample
  // of input frame i (0 <= i < frames); `push(s)` takes each output sample
  // in order. The last frame is held at the buffer's end: nothing of the
  // next buffer is looked at and no history is kept.
  template <class SampleAt, class Push>
  void run(std::size_t frames, SampleAt&& sample_at, Push&& push) {
    if (frames == 0) return;
    const double ratio = ratio_.load(std::memory_order_relaxed);
    if (ratio == 1.0) {
      for (std::size_t i = 0; i < frames; ++i) push(sample_at(i));
      return;
    }
    const double n = static_cast<double>(frames);
    if (pos_ >= n) {
      pos_ -= n;
      return;
    }
    for (;;) {
      const std::size_t i = static_cast<std::size_t>(pos_);
      const double a = sample_at(i);
      const double b = i + 1 < frames ? static_cast<double>(sample_at(i + 1)) : a;
      const double y = a + (b - a) * (pos_ - static_cast<double>(i));
      push(static_cast<std::int16_t>(std::clamp(y, -32768.0, 32767.0)));
      pos_ += ratio;
      if (pos_ >= n) {
        pos_ -= n;
        return;
      }
    }
  }

 private:
  // Written by the configuring thread, read by the converting thread.
  std::atomic<double> ratio_{1.0};
  static_assert(std::atomic<double>::is_always_lock_free, "the audio callback must not lock");
  // Owned by the converting thread.
  double pos_ = 0.0;
};

}  // namespace vorn::audio
