// Test sources: feed both tracks without audio hardware. "mock" plays a
// tone with a little noise per track; "file:<path>" loops the 16-bit samples
// of a PCM or WAV file on both tracks.
//
// Each fed track gets one paced feeder thread, the only producer of its
// ring, which pushes 480-sample chunks at 48000 samples per second on an
// absolute schedule (chunk k at about k * 10 ms after its start, so timing
// errors do not add up; a feeder that fell behind catches up back to back).
// A feeder ends at the first chunk boundary after the running flag clears.
//
// Which source runs is chosen at session start (service/source_select.h); this
// module holds the feeders, the generators and the file loading.
//
// Threading: generators are owned by their feeder thread. The feeder shares
// only the running flag (read once per chunk), its ring end and its
// overflow counter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/base/shared_flag.h"
#include "audio/base/clock.h"
#include "audio/track/track_ring.h"
#include "audio/base/watched_thread.h"
#include "common/result.h"

namespace vorn::audio {

inline constexpr std::size_t FEEDER_CHUNK = 480;  // samples, 10 ms

// Mock tones: phase step per sample (2*pi*f/48000) and amplitude.
inline constexpr double SYS_TONE_STEP = 0.02879793265790644;  // 220 Hz
inline constexpr double SYS_TONE_AMPLITUDE = 0.25;
inline constexpr double MIC_TONE_STEP = 0.05759586531581288;  // 440 Hz
inline constexpr double MIC_TONE_AMPLITUDE = 0.18;

// Fills one chunk per call, keeping its state between calls.
using Generator = std::function<void(std::span<std::int16_t>)>;

// Sine tone plus xorshift32 noise in [-0.01, 0.01]. The first sample is
// taken at phase `step`, not 0.
class SynthGenerator {
 public:
  SynthGenerator(double step, double amplitude) : step_(step), amplitude_(amplitude) {}
  void operator()(std::span<std::int16_t> chunk);

 private:
  double phase_ = 0.0;  // radians, kept in [0, 2*pi)
  double step_;
  double amplitude_;
  std::uint32_t noise_state_ = 0x9E3779B9u;
};

SynthGenerator synth_generator(double step, double amplitude);

// Loops over `samples` (at least one) without a gap.
class FileGenerator {
 public:
  explicit FileGenerator(std::vector<std::int16_t> samples) : samples_(std::move(samples)) {}
  void operator()(std::span<std::int16_t> chunk);

 private:
  std::vector<std::int16_t> samples_;
  std::size_t cursor_ = 0;
};

FileGenerator file_generator(std::vector<std::int16_t> samples);

// Reads the whole file as little-endian 16-bit samples. A file longer than
// 44 bytes starting with "RIFF" loses its first 44 bytes (a canonical WAV
// header, not checked). A last odd byte is ignored. Errors: the system's
// description of an open or read failure, or "文件无有效 i16 PCM 样本"
// when fewer than 2 bytes remain.
vorn::Result<std::vector<std::int16_t>> load_file_samples(const std::string& path);


struct PacedFeeder {
  SharedFlag running;
  RingProducer producer;
  SharedOverflow overflow;
  Generator generator;
  Clock clock = Clock::monotonic();  // tests swap in a fake
};

// The feeder loop, on the calling thread, until the running flag clears.
void run_paced_feeder(PacedFeeder feeder);

// One track's producer side, as session start hands it over.
struct TrackFeed {
  RingProducer producer;
  SharedOverflow overflow;
};

// Starts run_paced_feeder on a new, unnamed thread, the handle of which
// joins the session's capture threads. Fails only when the system cannot
// create a thread; the feed is then released.
vorn::Result<WatchedThread> spawn_paced_feeder(SharedFlag running, TrackFeed feed,
                                               Generator generator);

}  // namespace vorn::audio
