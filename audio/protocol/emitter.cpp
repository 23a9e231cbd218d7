#include "audio/protocol/emitter.h"

#include <string>

namespace vorn::audio {

void emit_line(std::FILE* out, const Event& event) {
  std::string line;
  line.reserve(128);
  event.serialize(line);
  line.push_back('\n');
  flockfile(out);
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
  funlockfile(out);
}

Result<WatchedThread> spawn_emitter(EventReceiver receiver, std::FILE* out) {
  return WatchedThread::spawn([rx = std::move(receiver), out]() mutable {
    while (auto event = rx.recv()) emit_line(out, *event);
  });
}

}  // namespace vorn::audio
