// Test sources: feed both tracks without audio hardware. "mock" plays a
// tone with a little noise per track; "file:<path>" loops the audio of a
// WAV file (wav_file.h) on both tracks.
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
#include "audio/capture/wav_file.h"
#include "audio/protocol/event_channel.h"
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

// Loops over `samples` (at least one) without a gap. Both tracks' feeders
// read the one decoded copy.
class FileGenerator {
 public:
  explicit FileGenerator(SharedSamples samples) : samples_(std::move(samples)) {}
  void operator()(std::span<std::int16_t> chunk);

 private:
  SharedSamples samples_;
  std::size_t cursor_ = 0;
};

FileGenerator file_generator(SharedSamples samples);


struct PacedFeeder {
  SharedFlag running;
  RingProducer producer;
  SharedOverflow overflow;
  Generator generator;
  Clock clock = Clock::monotonic();  // tests swap in a fake
};

// The feeder loop, on the calling thread, until the running flag clears.
void run_paced_feeder(PacedFeeder feeder);

// Starts run_paced_feeder on a new, unnamed thread, the handle of which
// joins the session's capture threads. Fails only when the system cannot
// create a thread; the feed is then released.
// A body that fails calls `on_failure` (capture_failure.h).
vorn::Result<WatchedThread> spawn_paced_feeder(SharedFlag running, TrackFeed feed,
                                               Generator generator,
                                               WatchedThread::OnFailure on_failure = {});

// The "file:" source: one feeder thread per track, "sys" first. The file
// is loaded once, on the "sys" feeder's thread, so the control thread never
// waits for it; the "mic" feeder waits for that load (or for the running
// flag to clear) and plays the same decoded copy. Each feeder paces itself
// from the moment the audio is there. When the load fails, each feeder
// sends the "file_source" error ("sys" before "mic") and ends, releasing
// its track. A feeder that fails ends the session (capture_failure.h).
// Returns the threads that could be created, "sys" first.
std::vector<WatchedThread> spawn_file_feeders(const std::string& path, const SharedFlag& running,
                                              TrackFeed sys, TrackFeed mic,
                                              const EventSender& events);

}  // namespace vorn::audio
