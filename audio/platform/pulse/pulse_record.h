// One record stream of the sound server: the track format (48 kHz mono
// signed 16-bit, audio/base/track_format.h) from one named source, the
// server converting rate and channel count. Delivery is
// in small pieces (about 50 ms); holes the server reports arrive as silence.
// A server whose graph wakes far less often than that (PipeWire with a long
// quantum) hands over several pieces at each wake-up anyway; once it is
// seen to do so, the stream asks for pieces as large as what arrives at
// once (at most 250 ms), which changes nothing about when audio arrives but
// spares the per-piece work, and every 30 s it asks for small pieces again
// to see whether the server has become quicker.
//
// The stream never follows its source elsewhere: when the source goes away
// the server ends the stream (`on_failed`) rather than moving it onto some
// other source, such as a microphone in place of a removed sink's monitor.
// Should the server move it all the same, `on_moved` decides whether what
// arrives from the new source is delivered or dropped.
//
// Threading: `open`, `uncork` and destruction may be called from any thread
// but the event thread. The callbacks run on the event thread; once the
// stream is destroyed none of them is running or called again.
//
// Real-time rule: `on_samples` runs in the delivery path of every stream of
// the process; it must return quickly and never block, allocate or do I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/platform/pulse/pulse_server.h"
#include "common/result.h"

namespace vorn::platform {

struct RecordCallbacks {
  std::function<void(const std::int16_t* samples, std::size_t count)> on_samples;
  // The source the server moved the stream to; true: deliver from it.
  std::function<bool(const char* source)> on_moved;
  // The stream ended on the server's side; the text says why.
  std::function<void(const std::string& text)> on_failed;
};

class PulseRecordStream {
 public:
  // Connects to `source` and waits (bounded) until the server confirms. A
  // `corked` stream delivers nothing until `uncork`. Fails with the
  // server's text.
  static Result<std::unique_ptr<PulseRecordStream>> open(PulseServer& server,
                                                        const std::string& source,
                                                        const char* stream_name, bool corked,
                                                        RecordCallbacks callbacks);

  // Starts delivery; fails with the server's text.
  Status uncork();

  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;
  ~PulseRecordStream();

 private:
  PulseRecordStream(PulseServer& server, RecordCallbacks callbacks)
      : server_(server), callbacks_(std::move(callbacks)) {}

  void close_locked();
  std::string error_text_locked() const;

  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, std::size_t bytes, void* self);
  static void on_moved(pa_stream* s, void* self);

  // Follows the size of what arrives at one wake-up (on_read, event thread).
  void follow_cadence(std::size_t bytes);
  void ask_fragment(std::uint32_t bytes);

  // Constant after open.
  PulseServer& server_;
  const RecordCallbacks callbacks_;
  // Under the main loop's lock.
  pa_stream* stream_ = nullptr;
  bool ready_ = false;      // the server confirmed the stream
  bool delivering_ = true;  // false while on a source `on_moved` refused
  // The fragment asked for, and what arrives per wake-up (event thread).
  std::uint32_t fragment_ = 0;
  std::int64_t burst_end_ns_ = 0;  // when the latest piece arrived
  std::size_t burst_bytes_ = 0;    // of the wake-up under way
  int bursts_in_a_row_ = 0;        // wake-ups that brought several pieces
  std::int64_t probe_at_ns_ = 0;   // when to ask for small pieces again
};

}  // namespace vorn::platform
