#include "audio/service/session.h"

#include <algorithm>
#include <cstdint>

namespace vorn::audio {

Session Session::start(SharedFlag running, SharedFlag paused, WriterConfig writer_config,
                       CaptureParts capture, Clock writer_clock) {
  Session s{std::move(running), std::move(paused), WatchedThread(), std::move(capture.threads),
            std::move(capture.tap)};
  auto writer = spawn_writer(std::move(writer_config), std::move(writer_clock));
  if (writer) s.writer = std::move(writer).value();
  return s;
}

std::uint64_t Session::stop(Session session, const EventSender& events, const Clock& clock) {
  session.running->store(false);
  // The tap goes first: releasing it waits for its supervisor.
  session.tap.reset();

  auto& threads = session.capture_threads;
  wait_bounded(clock, CAPTURE_WAIT, STOP_POLL, [&] {
    return std::all_of(threads.begin(), threads.end(),
                       [](const WatchedThread& t) { return t.finished(); });
  });
  std::uint64_t given_up = 0;
  for (WatchedThread& t : threads) {
    if (t.finished()) {
      t.join();
    } else {
      // Stuck in a system call: it keeps its own session's ring and flag.
      t.detach();
      ++given_up;
    }
  }
  threads.clear();
  if (given_up > 0) events.send(Event::report(codes::CAPTURE_THREAD_STUCK, given_up));

  session.writer.join();
  return given_up;
}

}  // namespace vorn::audio
