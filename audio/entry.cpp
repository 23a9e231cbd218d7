// Process entry of vorn-audio-core.
#include <csignal>
#include <string>
#include <vector>

#include "audio/service/service_main.h"

int main(int argc, char** argv) {
  // Writing to a host that closed the pipe must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  vorn::audio::ServiceIo io;
  io.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorn::audio::run_service(std::move(io));
}
