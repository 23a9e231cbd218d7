/*
 * Serializes each event into one line and writes it to `out`; the spawned thread drains the
 * receiver until `recv` returns nullopt, then ends.
 */
#include "audio/protocol/emitter.h"

#include <string>
#include <utility>

#include "common/line_writer.h"

namespace vorn::audio {

void emit_line(std::FILE* out, const Event& event) {
  std::string line;
  line.reserve(128);
  event.serialize(line);
  write_line(out, std::move(line));
}

Result<WatchedThread> spawn_emitter(EventReceiver receiver, std::FILE* out) {
  return WatchedThread::spawn([rx = std::move(receiver), out]() mutable {
    while (auto event = rx.recv()) emit_line(out, *event);
  });
}

}  // namespace vorn::audio
