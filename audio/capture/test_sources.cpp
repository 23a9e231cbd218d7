/*
 * Feeds both tracks with test audio, either a tone with noise or a looped WAV file, using paced
 * feeder threads that push 10 ms chunks. For the file source, a promise and shared_future link the
 * two feeders. The "sys" thread decodes the file, reports any failure, then sets the promise. The
 * "mic" thread blocks in await_load until then and plays the same samples. Each feeder derives its
 * due times from its start time and its sample count, so the schedule does not drift.
 */
#include "audio/capture/test_sources.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <future>
#include <optional>

#include "audio/capture/capture_failure.h"
#include "audio/protocol/protocol.h"
#include "audio/track/sample_convert.h"

namespace vorn::audio {

namespace {

constexpr double TWO_PI = 6.283185307179586;

using LoadResult = Result<SharedSamples>;

// The "mic" feeder's wait for the load on the "sys" feeder's thread, which
// always ends (a stop cancels a long decoding); none when that thread went
// away without a result.
std::optional<LoadResult> await_load(const std::shared_future<LoadResult>& load) {
  try {
    return load.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Plays the loaded audio, or reports why there is none; `reported` runs
// once that report is sent (or was not needed).
template <class Reported>
void feed_file(std::optional<LoadResult> loaded, const std::string& path, EventSender events,
               PacedFeeder feeder, Reported reported) {
  // A cancelled load (stop during decoding) sends no report; any other load failure does.
  if (loaded && !*loaded && loaded->error() != LOAD_CANCELLED)
    events.send(Event::report(codes::FILE_SOURCE, path, loaded->error()));
  // Runs before the early return, so the waiting "mic" feeder is released even when nothing will
  // be played.
  reported();
  if (!loaded || !*loaded) return;
  { EventSender done = std::move(events); }
  feeder.generator = file_generator(std::move(loaded)->value());
  run_paced_feeder(std::move(feeder));
}

}  // namespace

void SynthGenerator::operator()(std::span<std::int16_t> chunk) {
  for (std::int16_t& out : chunk) {
    phase_ += step_;
    // One subtraction is enough while step stays below 2*pi.
    if (phase_ >= TWO_PI) phase_ -= TWO_PI;
    std::uint32_t x = noise_state_;  // xorshift32
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise_state_ = x;
    // x / 4294967295 lies in [0, 1]; minus 0.5 gives [-0.5, 0.5]; times 0.02 gives [-0.01, 0.01].
    const double noise = (static_cast<double>(x) / 4294967295.0 - 0.5) * 0.02;
    out = to_i16(std::sin(phase_) * amplitude_ + noise);
  }
}

SynthGenerator synth_generator(double step, double amplitude) {
  return SynthGenerator(step, amplitude);
}

void FileGenerator::operator()(std::span<std::int16_t> chunk) {
  for (std::int16_t& out : chunk) {
    out = (*samples_)[cursor_];
    // With 1000 samples and the cursor at 800, one 480-sample chunk takes samples 800..999 and
    // then 0..279.
    if (++cursor_ == samples_->size()) cursor_ = 0;
  }
}

FileGenerator file_generator(SharedSamples samples) { return FileGenerator(std::move(samples)); }

void run_paced_feeder(PacedFeeder feeder) {
  std::array<std::int16_t, FEEDER_CHUNK> chunk{};
  const std::chrono::nanoseconds start = feeder.clock.now();
  std::uint64_t sent = 0;
  while (feeder.running->load(std::memory_order_relaxed)) {
    feeder.generator(chunk);
    for (std::int16_t s : chunk) push_or_count(feeder.producer, *feeder.overflow, s);
    // After three chunks sent = 1440, so due = 1440 * 1e9 / 48000 ns = 30 ms; the 128-bit product
    // keeps sent * 1e9 from overflowing.
    sent += FEEDER_CHUNK;
    // Absolute schedule: chunk k is due k * 10 ms after the start.
    const auto due = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<unsigned __int128>(sent) * 1000000000u / SAMPLE_RATE));
    const auto elapsed = feeder.clock.now() - start;
    // A feeder that is behind does not sleep, so the next chunk follows at once.
    if (elapsed < due) feeder.clock.sleep_for(due - elapsed);
  }
}

vorn::Result<WatchedThread> spawn_paced_feeder(SharedFlag running, TrackFeed feed,
                                               Generator generator,
                                               WatchedThread::OnFailure on_failure) {
  PacedFeeder feeder{std::move(running), std::move(feed.producer), std::move(feed.overflow),
                     std::move(generator)};
  return WatchedThread::spawn(
      [feeder = std::move(feeder)]() mutable { run_paced_feeder(std::move(feeder)); },
      std::move(on_failure));
}

std::vector<WatchedThread> spawn_file_feeders(const std::string& path, const SharedFlag& running,
                                              TrackFeed sys, TrackFeed mic,
                                              const EventSender& events) {
  std::promise<LoadResult> promise;
  std::shared_future<LoadResult> load = promise.get_future().share();
  std::vector<WatchedThread> threads;
  PacedFeeder sys_feeder{running, std::move(sys.producer), std::move(sys.overflow), {}};
  auto sys_thread = WatchedThread::spawn(
      [path, events = EventSender(events), promise = std::move(promise),
       feeder = std::move(sys_feeder)]() mutable {
        // The decoder's continue-check reads the running flag, so clearing it can end a long
        // decode.
        LoadResult loaded = load_wav_file(path, [&running = feeder.running] {
          return running->load(std::memory_order_relaxed);
        });
        // A copy for the promise, since `loaded` is moved into feed_file.
        LoadResult shared = loaded;
        // "sys" reports a failure before "mic" learns of it.
        feed_file(std::move(loaded), path, std::move(events), std::move(feeder),
                  [&] { promise.set_value(std::move(shared)); });
      },
      end_session_on_failure(events, running));
  // A feeder thread that could not be created is left out of the result.
  if (sys_thread) threads.push_back(std::move(sys_thread).value());
  PacedFeeder mic_feeder{running, std::move(mic.producer), std::move(mic.overflow), {}};
  auto mic_thread = WatchedThread::spawn(
      [path, events = EventSender(events), load, feeder = std::move(mic_feeder)]() mutable {
        feed_file(await_load(load), path, std::move(events), std::move(feeder), [] {});
      },
      end_session_on_failure(events, running));
  if (mic_thread) threads.push_back(std::move(mic_thread).value());
  return threads;
}

}  // namespace vorn::audio
