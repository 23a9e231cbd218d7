// The live capture path of vorn-audio-core on its own, for live_capture.py:
// both sound-server streams, the microphone thread, the tap supervisor, the
// sinks and the rings, started exactly as a "live" session starts them.
// A drain thread empties the rings every 10 ms the way the writer does, and
// an events thread takes the warnings; neither is capture, so the first
// line printed names their thread ids (and the main thread's) for the
// driver to leave out of the capture's CPU time.
//
// Usage: live_capture SECONDS. Prints one JSON line at the start
// {"other_tids":[...]} and one at the end
// {"audio_s":..., "filled_s":..., "warnings":[...]}.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/protocol/event_channel.h"
#include "audio/service/source_select.h"
#include "audio/track/track_ring.h"

namespace {

using namespace vorn::audio;

long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.0;
  if (!(seconds > 0.0)) {
    std::fprintf(stderr, "usage: live_capture SECONDS\n");
    return 2;
  }
  TrackRingEnds sys = make_track_ring();
  TrackRingEnds mic = make_track_ring();
  TrackFeed sys_feed{std::move(sys.producer), make_overflow_counter(), make_fill_counter()};
  TrackFeed mic_feed{std::move(mic.producer), make_overflow_counter(), make_fill_counter()};
  const SharedFill fills[] = {sys_feed.fill, mic_feed.fill};
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto channel = make_event_channel();

  std::mutex tids_mu;
  std::vector<long> tids{thread_id()};
  auto note_tid = [&] {
    std::lock_guard held(tids_mu);
    tids.push_back(thread_id());
  };

  std::vector<std::string> warnings;
  std::thread events([&, receiver = std::move(channel.receiver)]() mutable {
    note_tid();
    while (auto e = receiver.recv())
      if (auto* w = std::get_if<Event::Warning>(&e->body)) warnings.push_back(w->code);
  });
  std::atomic<bool> draining{true};
  std::uint64_t drained = 0;
  std::uint64_t filled = 0;
  std::thread drain([&] {
    note_tid();
    std::int16_t buffer[4096];
    while (draining.load()) {
      for (RingConsumer* c : {&sys.consumer, &mic.consumer})
        while (std::size_t n = c->pop_into(buffer)) drained += n;
      for (const SharedFill& f : fills) filled += f->outage.exchange(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  for (;;) {
    std::lock_guard held(tids_mu);
    if (tids.size() == 3) break;
  }
  std::printf("{\"other_tids\":[%ld,%ld,%ld]}\n", tids[0], tids[1], tids[2]);
  std::fflush(stdout);

  CaptureParts parts =
      start_capture_source("live", running, std::move(sys_feed), std::move(mic_feed), channel.sender);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  running->store(false);
  parts.tap.reset();
  for (auto& t : parts.threads) t.join();

  draining.store(false);
  drain.join();
  for (const SharedFill& f : fills)
    if (f->lead_ready.load()) filled += f->lead_samples.load();
  { EventSender done = std::move(channel.sender); }  // closes the channel
  events.join();
  std::string list;
  for (const std::string& w : warnings) list += (list.empty() ? "\"" : ",\"") + w + "\"";
  std::printf("{\"audio_s\":%.3f,\"filled_s\":%.3f,\"warnings\":[%s]}\n",
              static_cast<double>(drained) / SAMPLE_RATE, static_cast<double>(filled) / SAMPLE_RATE,
              list.c_str());
  return 0;
}
