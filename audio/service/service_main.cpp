/*
 * Runs the service's main loop. It starts the emitter on the channel's receiver, hands the sender
 * to a `Controller`, and feeds each control line through `Control::deserialize` into it. The
 * `Controller` holds the one optional `Session`: start builds its rings, flags, counters and
 * writer config and starts capture, while pause, resume and stop act only when a session exists.
 * At the end the controller stops the session and drops its sender, so the emitter can see the
 * channel closed, and `run_service` waits a bounded time for it.
 */
#include "audio/service/service_main.h"

#include <filesystem>
#include <string_view>

#include "audio/protocol/emitter.h"
#include "audio/protocol/event_channel.h"
#include "audio/protocol/protocol.h"
#include "audio/log/key_store.h"
#include "audio/service/session.h"
#include "audio/log/segmented_wal.h"
#include "audio/protocol/key_decode.h"
#include "common/line_loop.h"
#include "common/line_reader.h"
#include "common/wipe.h"

namespace vorn::audio {

namespace {

// The main thread's state between commands.
class Controller {
 public:
  Controller(const ServiceIo& io, EventSender events) : io_(io), events_(std::move(events)) {}

  void bad_control(const std::string& text) {
    events_.send(Event::report(codes::BAD_CONTROL, text));
  }

  void handle(Control& control) {
    std::visit([this](auto& command) { on(command); }, control.command);
  }

  // End of input: the session is stopped and main's sender dropped.
  std::uint64_t given_up() const { return given_up_; }

  void shutdown() {
    stop_session();
    // Moving the sender into a local that dies at the end of the block drops main's count on the
    // channel.
    EventSender gone = std::move(events_);
  }

 private:
  void on(Control::Start& start) {
    // A start during a running session is ignored, but its key text is still wiped.
    if (!session_) begin(start);
    if (start.wal_key) vorn::wipe(*start.wal_key);
  }

  void on(Control::Pause&) { set_paused(true); }
  void on(Control::Resume&) { set_paused(false); }
  void on(Control::Stop&) { stop_session(); }

  void set_paused(bool paused) {
    if (!session_) return;
    session_->paused->store(paused);
    const auto state = paused ? RecordingState::Paused : RecordingState::Recording;
    events_.send(Event::now(Event::State{state}));
  }

  void stop_session() {
    if (!session_) return;
    // The session leaves `session_` before it is stopped, so `session_` is already empty during
    // the stop; the returned count adds to `given_up_`.
    Session session = std::move(*session_);
    session_.reset();
    given_up_ += Session::stop(std::move(session), events_, io_.clock);
  }

  void begin(const Control::Start& start) {
    const std::string wal_dir = resolve_wal_dir(start.wal_dir, io_.args, io_.env_wal_dir());
    std::optional<LogKey> key;
    if (start.wal_key) {
      auto decoded = decode_wal_key(*start.wal_key);
      if (!decoded) {
        // Both key messages carry the code "wal_key"; the start is abandoned.
        events_.send(
            Event::now(Event::Error{std::string(codes::WAL_KEY_LENGTH.code), decoded.error()}));
        // Nothing is built and no "started" event is sent; `session_` stays empty, so a later
        // start may try again.
        return;
      }
      key.emplace(std::move(decoded).value());
    }

    auto running = make_shared_flag(true);
    auto paused = make_shared_flag(false);
    SharedOverflow sys_overflow = make_overflow_counter();
    SharedOverflow mic_overflow = make_overflow_counter();
    SharedFill sys_fill = make_fill_counter();
    SharedFill mic_fill = make_fill_counter();
    TrackRingEnds sys_ring = make_track_ring(RING_CAPACITY);
    TrackRingEnds mic_ring = make_track_ring(RING_CAPACITY);

    // The resume point is read from the sys track's directory under the resolved log directory.
    const std::uint64_t resumed_from =
        SegmentedWal::scan_resume(std::filesystem::path(wal_dir) / SYS_TRACK);
    // Before any source or the writer runs, so everything this start causes
    // comes after it.
    events_.send(
        Event::now(Event::Started{start.meeting_id, start.source, SAMPLE_RATE, resumed_from, 1}));

    // Capture gets the producer ends and the writer the consumer ends of the same two rings, and
    // each track's overflow and fill counters are shared between them.
    CaptureParts capture = start_capture_source(
        start.source, running, TrackFeed{std::move(sys_ring.producer), sys_overflow, sys_fill},
        TrackFeed{std::move(mic_ring.producer), mic_overflow, mic_fill}, events_);
    WriterConfig writer{events_,
                        wal_dir,
                        std::move(key),
                        running,
                        paused,
                        WriterTrack{std::move(sys_ring.consumer), std::move(sys_overflow),
                                    std::move(sys_fill)},
                        WriterTrack{std::move(mic_ring.consumer), std::move(mic_overflow),
                                    std::move(mic_fill)}};
    session_.emplace(Session::start(std::move(running), std::move(paused), std::move(writer),
                                    std::move(capture)));
  }

  const ServiceIo& io_;
  EventSender events_;
  std::optional<Session> session_;
  std::uint64_t given_up_ = 0;  // capture threads left running by stops
};

}  // namespace

ServiceEnd run_service(ServiceIo io) {
  auto channel = make_event_channel();
  auto emitter = spawn_emitter(std::move(channel.receiver), io.output);
  // Without the emitter nothing can be reported, so the service ends at once with status 1 and no
  // session.
  if (!emitter) return ServiceEnd{1, false};

  Controller controller(io, std::move(channel.sender));
  LineReader reader(io.input_fd);
  reader.set_wake_fd(io.wake_fd);
  const auto obey = [&](std::string_view text) {
    auto control = Control::deserialize(text);
    if (control) {
      controller.handle(*control);
    } else {
      controller.bad_control(control.error());
    }
    return LineAction::Continue;  // only the end of input or a wake-up ends the loop
  };
  // A line over the reader's limit is answered as bad_control carrying the reader's message.
  const auto refuse = [&](const std::string& message) { controller.bad_control(message); };
  run_line_loop(reader, {.on_line = obey, .on_too_long = refuse});
  controller.shutdown();

  // Normally the emitter has written everything and ended; it lives on only
  // while a capture thread given up by a stop still holds a sender.
  WatchedThread& out = *emitter;
  // Waits at most `EMITTER_WAIT`, polling every `STOP_POLL`, for the emitter to finish.
  wait_bounded(io.clock, EMITTER_WAIT, STOP_POLL, [&] { return out.finished(); });
  const bool emitter_done = out.finished();
  // The emitter thread is detached whether or not it finished; `threads_left` tells the caller it
  // may still run.
  out.detach();
  return ServiceEnd{0, controller.given_up() > 0 || !emitter_done};
}

}  // namespace vorn::audio
