// Starting a session's capture source, chosen by the exact bytes of the
// start command's `source`:
//   "mock"        two synthetic paced feeders, "sys" then "mic";
//   "file:<path>" a paced feeder per track over one load of the WAV file,
//                 done off this thread ("file_source" error per track when
//                 it cannot be loaded);
//   "live"        the microphone thread and the system-audio tap;
//   anything else "unsupported_source"; both tracks stay empty.
// A producer end that no source takes is released here, so its track stays
// empty and the writer reports it stalled after 20 s.
//
// Threading: called by the main thread only. The threads started are the
// session's capture threads; they end some time after the running flag is
// cleared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/base/shared_flag.h"
#include "audio/protocol/event_channel.h"
#include "audio/track/track_ring.h"
#include "audio/base/watched_thread.h"

namespace vorn::audio {

// The system-audio tap (a SystemTap) of a "live" session, owned
// type-erased so that the session does not depend on the platform layer;
// destroying it stops the tap's supervisor and tears the tap down.
using TapHolder = std::unique_ptr<void, void (*)(void*)>;

struct CaptureParts {
  std::vector<WatchedThread> threads;  // in the order started
  TapHolder tap{nullptr, nullptr};
};

// Warnings and errors of the start go out through `events`, after the
// "started" event the caller has sent. A thread that cannot be created
// leaves its track empty, like a source that failed.
CaptureParts start_capture_source(const std::string& source, const SharedFlag& running,
                                  TrackFeed sys, TrackFeed mic, const EventSender& events);

}  // namespace vorn::audio
