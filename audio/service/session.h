// The recording session: its shared flags, the writer thread, the capture
// threads and the optional system-audio tap, started together and torn
// down in a fixed order: running flag cleared, tap released, capture
// threads waited for (at most 500 ms; stuck ones are given up and
// reported), then the writer joined without a limit. The writer drains the
// rings, writes the last segments and sends "stopped" before it ends.
//
// Threading: a Session is owned and touched only by the main thread. The
// flags are atomics written by the main thread and read by the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/base/shared_flag.h"
#include "audio/service/source_select.h"
#include "audio/base/clock.h"
#include "audio/protocol/event_channel.h"
#include "audio/base/watched_thread.h"
#include "audio/writer/writer.h"

namespace vorn::audio {

inline constexpr std::chrono::milliseconds CAPTURE_WAIT{500};
inline constexpr std::chrono::milliseconds STOP_POLL{10};

struct Session {
  SharedFlag running;    // true until stop
  SharedFlag paused;     // pause / resume
  WatchedThread writer;  // not running when it could not be started
  std::vector<WatchedThread> capture_threads;
  TapHolder tap{nullptr, nullptr};  // live sessions whose tap started

  // Starts the writer thread with `writer_config` (whose flags must be
  // `running` and `paused`) and returns the complete session. A writer
  // thread that cannot be created leaves the session without one: like a
  // log that cannot be opened, nothing is written and no "stopped" comes.
  static Session start(SharedFlag running, SharedFlag paused, WriterConfig writer_config,
                       CaptureParts capture, Clock writer_clock = Clock::monotonic());

  // Ends the session in the order above; "capture_thread_stuck" goes out
  // through `events` when capture threads were given up. Returns when the
  // writer has ended, with the number of capture threads given up (they
  // may still run, so the process must not destroy its statics).
  static std::uint64_t stop(Session session, const EventSender& events,
                            const Clock& clock = Clock::monotonic());
};

}  // namespace vorn::audio
