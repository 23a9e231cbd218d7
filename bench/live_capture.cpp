// CPU of the live capture path per minute of recording: both sound-server
// streams, the microphone thread, the tap supervisor, the sinks and the
// rings. Each phase drains the rings every 10 ms the way the writer does and
// takes the process's CPU time over wall time; a phase with no source at
// all measures that drain (and the process at rest), which is taken off the
// others. The baseline is the mock source delivering the same two tracks
// into the same rings in the same run.
//
// Needs a reachable sound server with something playing; live_capture.sh
// starts a private one. Usage: live_capture [seconds per phase] (default 10)
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "audio/capture/test_sources.h"
#include "audio/protocol/event_channel.h"
#include "audio/service/source_select.h"
#include "audio/track/track_ring.h"

namespace {

using namespace vorn::audio;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Phase {
  double cpu = 0.0;      // seconds
  double wall = 0.0;     // seconds
  double audio = 0.0;    // seconds of audio drained, both tracks together
  std::size_t warnings = 0;
};

// Records `seconds` from `source` into two rings drained every 10 ms.
Phase record(const std::string& source, double seconds) {
  TrackRingEnds sys = make_track_ring();
  TrackRingEnds mic = make_track_ring();
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto channel = make_event_channel();
  Phase phase;
  std::thread events([&phase, receiver = std::move(channel.receiver)]() mutable {
    while (receiver.recv()) ++phase.warnings;
  });
  std::atomic<bool> draining{true};
  std::size_t drained = 0;
  std::thread drain([&] {
    std::int16_t buffer[4096];
    while (draining.load()) {
      for (RingConsumer* c : {&sys.consumer, &mic.consumer})
        while (std::size_t n = c->pop_into(buffer)) drained += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = process_cpu_seconds();
  CaptureParts parts =
      start_capture_source(source, running, TrackFeed{std::move(sys.producer), make_overflow_counter()},
                           TrackFeed{std::move(mic.producer), make_overflow_counter()}, channel.sender);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  running->store(false);
  parts.tap.reset();
  for (auto& t : parts.threads) t.join();
  phase.cpu = process_cpu_seconds() - cpu0;
  phase.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  draining.store(false);
  drain.join();
  { EventSender done = std::move(channel.sender); }  // closes the channel
  events.join();
  phase.audio = static_cast<double>(drained) / SAMPLE_RATE;
  return phase;
}

// CPU seconds per second of recording, less what the drain alone costs.
double net_share(const Phase& p, const Phase& idle) {
  return p.cpu / p.wall - idle.cpu / idle.wall;
}

void print(const char* name, const Phase& p, double share) {
  std::printf("  %-22s %7.1f ms CPU per minute net (%5.2f %% of one core; %5.2f %% with the drain; "
              "%.1f s of audio in %.1f s, %zu events)\n",
              name, share * 60.0 * 1000.0, share * 100.0, p.cpu / p.wall * 100.0, p.audio, p.wall,
              p.warnings);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: live_capture [seconds per phase]\n");
    return 2;
  }
  record("live", 1.0);  // connects to the server once; not measured
  const Phase idle = record("none", seconds);
  const Phase baseline = record("mock", seconds);
  const Phase live = record("live", seconds);
  const double base_share = net_share(baseline, idle);
  const double live_share = net_share(live, idle);
  std::printf("capture path, both tracks, %.0f s per phase, less the drain alone (%.2f %% of one "
              "core):\n",
              seconds, idle.cpu / idle.wall * 100.0);
  print("mock source (baseline)", baseline, base_share);
  print("sound server (live)", live, live_share);
  // With the drain included, so that noise in the idle phase cannot turn
  // the ratio negative.
  std::printf("  live / baseline (drain included): %.2fx; goal <= 1 %% of one core: %s\n",
              (live.cpu / live.wall) / (baseline.cpu / baseline.wall),
              live_share <= 0.01 ? "met" : "NOT met");
  if (live.audio < 1.5 * live.wall)
    std::printf("  (live delivered less audio than expected: is something playing?)\n");
  return 0;
}
