// What a capture thread's failure does: the host gets an "error" event
// (code "wal_write": the log stops growing) and the running flag clears,
// so the writer drains what arrived, writes the tails and sends "stopped",
// and the session's other capture threads end. The session itself stays
// until the host stops it.
//
// Threading: the handler runs on the failing thread; sending and the
// atomic store are safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audio/base/watched_thread.h"
#include "audio/protocol/event_channel.h"
#include "audio/protocol/protocol.h"

namespace vorn::audio {

inline WatchedThread::OnFailure end_session_on_failure(EventSender events,
                                                      std::shared_ptr<std::atomic<bool>> running) {
  return [events = std::move(events), running = std::move(running)](const std::string& what) {
    events.send(Event::report(codes::CAPTURE_FAILED, what));
    running->store(false);
  };
}

}  // namespace vorn::audio
