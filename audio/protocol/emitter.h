// The emitter thread: the only writer of the service's standard output. It
// takes events from the event channel in order and writes each as one
// compact JSON line, flushed at once, until the channel is closed (every
// sender gone, queue empty).
//
// Threading: one emitter per process; it holds the stream's lock for one
// line at a time, so lines never interleave. Write and flush failures (a
// host that closed the pipe, a full disk) are ignored: the event is lost and
// the emitter goes on. The process ignores SIGPIPE so such writes fail
// instead of ending it.
#pragma once

#include <cstdio>

#include "audio/protocol/event_channel.h"
#include "audio/base/watched_thread.h"

namespace vorn::audio {

// Writes one event and a line feed with a single write under the stream's
// lock, then flushes; errors are ignored.
void emit_line(std::FILE* out, const Event& event);

// Starts the emitter on a new, unnamed thread writing to `out`.
Result<WatchedThread> spawn_emitter(EventReceiver receiver, std::FILE* out = stdout);

}  // namespace vorn::audio
