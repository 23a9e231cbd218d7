// Process entry of vorn-audio-core.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/service/service_main.h"
#include "audio/service/stop_signals.h"

int main(int argc, char** argv) {
  // Writing to a host that closed the pipe must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts, so that every thread inherits the mask.
  auto stop_signals = vorn::audio::StopSignals::install();
  vorn::audio::ServiceIo io;
  io.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (stop_signals) io.wake_fd = stop_signals->wake_fd();
  const vorn::audio::ServiceEnd end = vorn::audio::run_service(std::move(io));
  if (end.threads_left) {
    // A thread given up at a stop may still be inside the program: end
    // without running static destructors under it.
    std::fflush(stdout);
    ::_exit(end.status);
  }
  return end.status;
}
