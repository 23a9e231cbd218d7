// The signals of a logout or shutdown (SIGTERM, SIGINT, SIGHUP) end the
// control loop like the end of standard input, so the session still stops
// in order: tails written and synced, "stopped" sent, exit status 0.
//
// The three signals are blocked and a dedicated thread takes them with
// sigwait, so no other thread ever sees one: no handler runs, and no system
// call elsewhere is interrupted. The thread answers a signal by making
// `wake_fd` readable, which the line reader of the control loop watches
// next to standard input.
//
// Threading: `install` must run on the main thread before any other thread
// is started, since threads inherit the signal mask of their creator. The
// waiting thread lives until the process ends and touches nothing but its
// pipe.
#pragma once

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorn::audio {

class StopSignals {
 public:
  // Fails with the system's description when the pipe or the thread cannot
  // be created; the signals then keep their default action.
  static Result<StopSignals> install();

  // Readable once one of the signals has arrived; stays readable.
  int wake_fd() const { return read_end_.get(); }

 private:
  explicit StopSignals(UniqueFd read_end) : read_end_(std::move(read_end)) {}
  UniqueFd read_end_;
};

}  // namespace vorn::audio
