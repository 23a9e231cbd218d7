#include "audio/service/stop_signals.h"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/errno_text.h"

namespace vorn::audio {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Owns the write end for the rest of the process.
void wait_for_signals(int write_end) {
  const sigset_t set = stop_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    const char byte = 1;
    while (::write(write_end, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

Result<StopSignals> StopSignals::install() {
  int fds[2];
  if (::pipe(fds) != 0) return err(describe_errno(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A second signal finds the pipe already readable; a full pipe must not
  // block the waiting thread.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);

  const sigset_t set = stop_set();
  sigset_t previous;
  if (int e = pthread_sigmask(SIG_BLOCK, &set, &previous); e != 0) return err(describe_errno(e));
  try {
    std::thread(wait_for_signals, write_end.get()).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return err(e.what());
  }
  write_end.release();
  return StopSignals(std::move(read_end));
}

}  // namespace vorn::audio
