// The audio service's wire protocol: `Control` commands read from standard
// input and `Event` reports written to standard output, one compact JSON
// value per line.
//
// Threading: plain values. Any thread may build and send events (through
// the event channel); only the control loop parses commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/base/clock.h"
#include "audio/base/track_format.h"
#include "audio/protocol/event_codes.h"
#include "common/result.h"
#include "common/text.h"

namespace vorn::audio {

// One command of the host, tagged by "cmd".
struct Control {
  struct Start {
    std::string meeting_id;
    std::string source;
    std::optional<std::string> wal_dir;  // absent and null both: not given
    std::optional<std::string> wal_key;  // base64 of the 32-byte log key; a secret
  };
  struct Pause {};
  struct Resume {};
  struct Stop {};

  std::variant<Start, Pause, Resume, Stop> command;

  // Reads one trimmed, non-empty control line: the object form
  // {"cmd":"start",...} or the array form ["start",m,s,dir,key]. The error
  // is the reader's fault text, with " at line 1 column N" for faults of the
  // JSON text and the command, bare for faults of a command's fields.
  static Result<Control> deserialize(std::string_view line);
};

enum class RecordingState { Paused, Recording };

// One report to the host, tagged by "event"; "ts" is written last.
struct Event {
  struct Started {
    std::string meeting_id;
    std::string source;
    std::uint32_t sample_rate = SAMPLE_RATE;
    std::uint64_t resumed_from = 0;
    std::uint32_t version = 1;
  };
  struct Level {
    float sys = 0.0f;  // RMS, 0.0 to 1.0
    float mic = 0.0f;
  };
  struct Segment {
    std::uint64_t seq = 0;
    std::uint64_t bytes = 0;  // plain PCM bytes
    std::string path;
    std::uint64_t duration_ms = 0;
    bool fsynced = true;
  };
  struct State {
    RecordingState state = RecordingState::Recording;
  };
  struct Stopped {
    std::uint64_t segments = 0;
    std::uint64_t bytes = 0;
  };
  struct Warning {
    std::string code;
    std::string message;
    // Recovery warnings of a track that had recorded before the outage:
    // the silence put in for the time the outage cost it.
    std::optional<std::uint64_t> filled_ms = std::nullopt;
  };
  struct Error {
    std::string code;
    std::string message;
  };

  std::variant<Started, Level, Segment, State, Stopped, Warning, Error> body;
  unsigned __int128 ts = 0;

  // Builds an event of `body` stamped with unix_ms() now.
  template <class Body>
  static Event now(Body body) {
    return Event{std::move(body), unix_ms()};
  }

  // A "warning" or "error" of the code table, its template filled with
  // `args` in order.
  template <class... Args>
  static Event report(const EventCode& code, const Args&... args) {
    std::string message = vorn::fill(code.message, args...);
    if (code.kind == EventCode::Kind::Warning)
      return now(Warning{std::string(code.code), std::move(message)});
    return now(Error{std::string(code.code), std::move(message)});
  }

  // A warning of the code table that also carries "filledMs" when
  // `filled_ms` is given.
  template <class... Args>
  static Event recovered(const EventCode& code, std::optional<std::uint64_t> filled_ms,
                         const Args&... args) {
    Event e = report(code, args...);
    if (auto* w = std::get_if<Warning>(&e.body)) w->filled_ms = filled_ms;
    return e;
  }

  // Appends the compact JSON text (no line feed) to `out`. Cannot fail.
  void serialize(std::string& out) const;
};

}  // namespace vorn::audio
