// CPU time of the writer thread per minute of two-track mock audio, plain
// and encrypted, against a bare drain-and-write loop measured in the same
// run. The writer runs on a fake clock that feeds one 10 ms chunk per track
// per cycle, so a minute of audio takes only as long as its work; the
// feeding itself is timed apart and left out.
//
// Usage: audio_writer [minutes]   (default 1)
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/capture/test_sources.h"
#include "audio/protocol/key_decode.h"
#include "audio/writer/writer.h"

namespace {

using namespace vorn::audio;
namespace fs = std::filesystem;
using std::chrono::nanoseconds;

// Samples per track per chunk: one chunk is 10 ms and main counts 100 chunks per second, so the
// tracks are sampled at 48,000 samples per second.
constexpr std::size_t kChunk = 480;
constexpr int kRepeats = 3;

// Counts only the calling thread's CPU time, so work done on other threads never enters a
// measurement.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Audio {
  std::vector<std::int16_t> sys;
  std::vector<std::int16_t> mic;
};

// The loop writes whole chunks only, so any remainder would stay zero; main always asks for a
// multiple of kChunk.
Audio mock_audio(std::size_t samples) {
  Audio a{std::vector<std::int16_t>(samples), std::vector<std::int16_t>(samples)};
  auto sys = synth_generator(SYS_TONE_STEP, SYS_TONE_AMPLITUDE);
  auto mic = synth_generator(MIC_TONE_STEP, MIC_TONE_AMPLITUDE);
  for (std::size_t at = 0; at + kChunk <= samples; at += kChunk) {
    sys(std::span(a.sys).subspan(at, kChunk));
    mic(std::span(a.mic).subspan(at, kChunk));
  }
  return a;
}

// Feeds chunk k of both tracks and keeps the time it takes out of the result.
struct Feeder {
  // Held by reference, so the Audio must outlive the Feeder.
  const Audio& audio;
  RingProducer sys;
  RingProducer mic;
  std::size_t chunks;
  double feed_cpu = 0.0;

  // False once every chunk was fed.
  bool feed(std::size_t k) {
    // Chunks are numbered from 0, so a run of N chunks feeds k = 0 to N-1 and the call with k = N
    // ends the run.
    if (k >= chunks) return false;
    // Feeding runs on the measured thread, so its CPU time is summed here and subtracted by the
    // caller.
    const double t0 = thread_cpu_seconds();
    for (std::size_t i = 0; i < kChunk; ++i) {
      // Both tracks advance sample by sample, so neither ring runs ahead of the other within a
      // chunk.
      sys.push(audio.sys[k * kChunk + i]);
      mic.push(audio.mic[k * kChunk + i]);
    }
    feed_cpu += thread_cpu_seconds() - t0;
    return true;
  }
};

struct Measure {
  double cpu = 0.0;
  double wall = 0.0;
};

// The writer loop with its events drained afterwards.
Measure run_writer_once(const Audio& audio, std::size_t chunks, bool encrypted,
                        const fs::path& dir) {
  TrackRingEnds sys = make_track_ring();
  TrackRingEnds mic = make_track_ring();
  auto running = make_shared_flag(true);
  auto channel = make_event_channel();
  // Left empty for the plain run.
  std::optional<LogKey> key;
  if (encrypted)
    key.emplace(std::move(decode_wal_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")).value());
  WriterConfig config{std::move(channel.sender),
                      dir,
                      std::move(key),
                      running,
                      make_shared_flag(false),
                      WriterTrack{std::move(sys.consumer), make_overflow_counter()},
                      WriterTrack{std::move(mic.consumer), make_overflow_counter()}};
  Feeder feeder{audio, std::move(sys.producer), std::move(mic.producer), chunks};
  nanoseconds now{0};
  std::size_t cycle = 0;
  // Each time the writer waits, the fake time advances by the requested span and the next chunk is
  // fed. Because cycle is post-incremented, the first wait feeds chunk 0. Once the chunks run out,
  // running is cleared so that run_writer returns.
  Clock clock{[&] { return now; },
              [&](nanoseconds d) {
                now += d;
                if (!feeder.feed(cycle++)) running->store(false);
              }};
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = thread_cpu_seconds();
  run_writer(std::move(config), clock);
  // The feeding happens inside the clock's wait callback on this thread, so its CPU time is taken
  // out.
  const double cpu = thread_cpu_seconds() - cpu0 - feeder.feed_cpu;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::size_t events = 0;
  while (channel.receiver.recv()) ++events;
  if (events == 0) std::fprintf(stderr, "writer sent nothing\n");
  return {cpu, wall};
}

// The least a writer must do: drain both rings and write each full 5 s
// segment with one synced file write.
Measure run_baseline_once(const Audio& audio, std::size_t chunks, const fs::path& dir) {
  TrackRingEnds sys = make_track_ring();
  TrackRingEnds mic = make_track_ring();
  Feeder feeder{audio, std::move(sys.producer), std::move(mic.producer), chunks};
  fs::create_directories(dir);
  // One byte buffer per track, filled with raw 16-bit samples.
  std::vector<std::uint8_t> buffers[2];
  RingConsumer* rings[2] = {&sys.consumer, &mic.consumer};
  std::vector<std::int16_t> scratch(4096);
  std::size_t seq = 0;
  auto drain = [&] {
    for (int t = 0; t < 2; ++t) {
      // pop_into returns a sample count, and each sample takes 2 bytes.
      while (std::size_t n = rings[t]->pop_into(scratch)) {
        const std::size_t at = buffers[t].size();
        buffers[t].resize(at + 2 * n);
        std::memcpy(buffers[t].data() + at, scratch.data(), 2 * n);
      }
      // Only full segments are written. A tail shorter than SEGMENT_BYTES stays in the buffer and
      // is never written.
      while (buffers[t].size() >= SEGMENT_BYTES) {
        // One counter serves both tracks, so file names never collide between them.
        const std::string path = (dir / ("b-" + std::to_string(seq++))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
          if (::write(fd, buffers[t].data(), SEGMENT_BYTES) < 0) std::perror("write");
          ::fsync(fd);
          ::close(fd);
        }
        buffers[t].erase(buffers[t].begin(), buffers[t].begin() + SEGMENT_BYTES);
      }
    }
  };
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = thread_cpu_seconds();
  // Draining after every chunk mirrors the writer's one chunk per cycle. The extra drain after the
  // loop takes what the last chunk left.
  for (std::size_t k = 0; feeder.feed(k); ++k) drain();
  drain();
  const double cpu = thread_cpu_seconds() - cpu0 - feeder.feed_cpu;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return {cpu, wall};
}

template <class F>
Measure best_of(F run) {
  // The 1e9 start value is replaced by the first run. CPU and wall minima are taken separately, so
  // they may come from different repeats.
  Measure best{1e9, 1e9};
  for (int i = 0; i < kRepeats; ++i) {
    const Measure m = run(i);
    best.cpu = std::min(best.cpu, m.cpu);
    best.wall = std::min(best.wall, m.wall);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
  // At 100 chunks a second, the default of 1 minute gives 6000 chunks, which is 2,880,000 samples
  // per track.
  const auto chunks = static_cast<std::size_t>(minutes * 60 * 100);
  std::string pattern = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the buffer in place, so pattern afterwards names the directory
  // that was made.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const Audio audio = mock_audio(chunks * kChunk);

  // Each variant and repeat writes into its own directory, for example "plain2", so no run finds
  // files from an earlier one.
  auto dir = [&](const char* what, int i) {
    return root / (std::string(what) + std::to_string(i));
  };
  const Measure base =
      best_of([&](int i) { return run_baseline_once(audio, chunks, dir("base", i)); });
  const Measure plain =
      best_of([&](int i) { return run_writer_once(audio, chunks, false, dir("plain", i)); });
  const Measure sealed =
      best_of([&](int i) { return run_writer_once(audio, chunks, true, dir("aes", i)); });
  fs::remove_all(root);

  std::printf("two-track mock audio, %.2f min, best of %d; CPU of the writing thread only\n",
              minutes, kRepeats);
  std::printf("%-34s %12s %12s %14s %10s\n", "", "cpu ms", "wall ms", "cpu ms/min", "% of core");
  auto row = [&](const char* name, const Measure& m) {
    // CPU time is scaled to one minute of audio. Dividing by 60000 ms gives the share of one core,
    // so 30 ms per minute is 0.05%.
    const double per_min = m.cpu * 1000 / minutes;
    std::printf("%-34s %12.1f %12.1f %14.1f %9.3f%%\n", name, m.cpu * 1000, m.wall * 1000, per_min,
                per_min / 60000 * 100);
  };
  row("baseline: drain + synced write", base);
  row("writer, plain", plain);
  row("writer, AES-256-GCM", sealed);
  // Both ratios compare CPU time only, against the baseline's drain and synced write.
  std::printf("ratio writer/baseline: plain %.2f, encrypted %.2f (goal: <= 0.5%% of one core)\n",
              plain.cpu / base.cpu, sealed.cpu / base.cpu);
  return 0;
}
