// Process entry of vorn-ocr-core.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ocr/runtime/model.h"
#include "ocr/service/service_main.h"

namespace {

// A standard stream the parent closed is reopened on /dev/null, so no later
// open() can take its number and receive events or be read as requests.
void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != -1 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorn::ocr::configure_process_heap();
  ensure_standard_streams();
  // Writing to a host that went away must fail quietly, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return vorn::ocr::service_main(args);
}
