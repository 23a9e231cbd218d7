// The vorn-audio-core program: starts the emitter, reads control lines
// until standard input ends and carries out each command completely before
// reading the next; owns the one recording session that may exist.
//
//   start   (ignored while a session runs) resolves the log directory and
//           key, creates the rings, flags and counters, sends "started",
//           starts the capture source and the writer;
//   pause / resume  flip the paused flag and send "state" (only with a
//           session, every time);
//   stop    ends the session (only with a session);
//   a line that does not parse is answered with "bad_control".
// At the end of input (or a read error, a line that is not UTF-8, or a
// wake-up of `wake_fd` for a stop signal) the session is stopped, the last events get up to 1 s to go out, and the
// status is 0.
//
// Threading: runs on the main thread, the only one that reads the input
// and touches the session.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/base/clock.h"
#include "audio/log/log_dir.h"

namespace vorn::audio {

inline constexpr std::chrono::seconds EMITTER_WAIT{1};

struct ServiceIo {
  std::vector<std::string> args;  // process arguments after the program name
  int input_fd = 0;
  // Readable when the process is asked to end (see stop_signals.h); the
  // input then counts as ended. -1: none.
  int wake_fd = -1;
  std::FILE* output = stdout;
  // Read afresh at every start.
  std::function<std::optional<std::string>()> env_wal_dir = wal_dir_from_environment;
  Clock clock = Clock::monotonic();
};

struct ServiceEnd {
  int status = 0;
  // A capture thread given up by a stop, or the emitter, may still run:
  // the caller must end the process without returning from main, so that
  // no static is destroyed under such a thread.
  bool threads_left = false;
};

// The exit status is 0 when the input ends, 1 when the emitter thread
// cannot be started (nothing could be reported).
ServiceEnd run_service(ServiceIo io);

}  // namespace vorn::audio
