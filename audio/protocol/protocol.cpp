/*
 * Parses control lines and serializes events as JSON. `read_tagged` turns a line into a tagged
 * value holding the command index plus object members or array elements. `command_from` then
 * builds the `Control` by variant index, after which every string left in the tagged value is
 * wiped. Events are written by visiting the body variant with `BodyWriter`, which emits the
 * "event" tag and the body fields, and "ts" is appended after them.
 */
#include "audio/protocol/protocol.h"

#include <array>
#include <span>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/tagged.h"
#include "common/wipe.h"

namespace vorn::audio {

namespace {

using json::NullName;
using json::Value;

// The order fixes the variant index that `command_from` switches on: 0 start, 1 pause, 2 resume, 3
// stop.
constexpr std::array<std::string_view, 4> kCommands = {"start", "pause", "resume", "stop"};
constexpr json::TaggedFormat kControlFormat{"cmd", "internally tagged enum Control", kCommands,
                                        NullName::UnitValue};

// The flag marks the fields whose null is accepted; meetingId and source must be strings.
constexpr std::array<json::StringField, 4> kStartFields = {{
    {"meetingId", false},
    {"source", false},
    {"walDir", true},
    {"walKey", true},
}};
constexpr std::size_t kStartArity = kStartFields.size();

// The walKey text may sit in the reader's leftovers; clear every string.
void wipe_values(json::Tagged& tagged) {
  for (auto& [key, value] : tagged.members) json::wipe_value(value);
  for (Value& value : tagged.elements) json::wipe_value(value);
}

// Array form of "start": the fields by position, each checked in order
// before the element count is.
Result<Control::Start> start_from_elements(std::vector<Value>& elements) {
  std::array<std::optional<std::string>, kStartArity> slots;
  // Every error path goes through `fail`, so the strings already moved into slots are wiped before
  // they are dropped.
  auto fail = [&slots](std::string message) {
    for (auto& slot : slots) {
      if (slot) vorn::wipe(*slot);
    }
    return err(std::move(message));
  };
  // Type checks run on up to four elements before the count is checked, so ["start",1] reports the
  // number's type rather than the missing elements.
  const std::size_t present = std::min(elements.size(), kStartArity);
  for (std::size_t k = 0; k < present; ++k) {
    Value& v = elements[k];
    if (v.type == Value::Type::String) {
      slots[k] = std::move(v.str);
    } else if (!(kStartFields[k].optional && v.type == Value::Type::Null)) {
      return fail(json::invalid_type(v, NullName::UnitValue, "a string"));
    }
  }
  if (elements.size() < kStartArity)
    return fail(
        json::invalid_length(elements.size(), "struct variant Control::Start with 4 elements"));
  if (elements.size() > kStartArity)
    return fail(json::invalid_length(elements.size(), "4 elements in sequence"));
  // Slots 0 and 1 are always set here: their fields are not optional, so a non-string in either
  // already failed, and the count is exactly four.
  return Control::Start{std::move(*slots[0]), std::move(*slots[1]), std::move(slots[2]),
                        std::move(slots[3])};
}

Result<Control::Start> start_from_members(const json::Tagged& tagged) {
  auto fields = json::read_string_fields(tagged.members, kStartFields, NullName::UnitValue);
  if (!fields) return std::move(fields).take_error();
  auto& f = *fields;
  return Control::Start{std::move(*f[0]), std::move(*f[1]), std::move(f[2]), std::move(f[3])};
}

Result<Control> command_from(json::Tagged& tagged) {
  if (tagged.variant == 0) {
    auto start =
        tagged.array_form ? start_from_elements(tagged.elements) : start_from_members(tagged);
    if (!start) return std::move(start).take_error();
    return Control{std::move(*start)};
  }
  // pause, resume, stop: extra object members are ignored; in the array
  // form nothing may follow the command.
  if (tagged.array_form && !tagged.elements.empty())
    return err(json::invalid_length(tagged.elements.size(), "0 elements in sequence"));
  // Variant 3 is the only index left, so default yields stop.
  switch (tagged.variant) {
    case 1:
      return Control{Control::Pause{}};
    case 2:
      return Control{Control::Resume{}};
    default:
      return Control{Control::Stop{}};
  }
}

}  // namespace

Result<Control> Control::deserialize(std::string_view line) {
  auto read = json::read_tagged(line, kControlFormat);
  if (!read) return std::move(read).take_error();
  Result<Control> out = command_from(*read);
  // Runs on success and failure alike, once the `Control` no longer needs the tagged value.
  wipe_values(*read);
  return out;
}

namespace {

std::string_view state_text(RecordingState s) {
  // Every state but Paused is written as "recording".
  return s == RecordingState::Paused ? "paused" : "recording";
}

struct BodyWriter {
  json::Writer& w;

  void operator()(const Event::Started& e) const {
    w.key("event").string("started");
    w.key("meetingId").string(e.meeting_id);
    w.key("source").string(e.source);
    w.key("sampleRate").u64(e.sample_rate);
    w.key("resumedFrom").u64(e.resumed_from);
    w.key("version").u64(e.version);
  }
  void operator()(const Event::Level& e) const {
    w.key("event").string("level");
    w.key("sys").f32(e.sys);
    w.key("mic").f32(e.mic);
  }
  void operator()(const Event::Segment& e) const {
    w.key("event").string("segment");
    w.key("seq").u64(e.seq);
    w.key("bytes").u64(e.bytes);
    w.key("path").string(e.path);
    w.key("durationMs").u64(e.duration_ms);
    w.key("fsynced").boolean(e.fsynced);
  }
  void operator()(const Event::State& e) const {
    w.key("event").string("state");
    w.key("state").string(state_text(e.state));
  }
  void operator()(const Event::Stopped& e) const {
    w.key("event").string("stopped");
    w.key("segments").u64(e.segments);
    w.key("bytes").u64(e.bytes);
  }
  void operator()(const Event::Warning& e) const {
    w.key("event").string("warning");
    w.key("code").string(e.code);
    w.key("message").string(e.message);
    // filledMs is left out entirely when absent, not written as null.
    if (e.filled_ms) w.key("filledMs").u64(*e.filled_ms);
  }
  void operator()(const Event::Error& e) const {
    w.key("event").string("error");
    w.key("code").string(e.code);
    w.key("message").string(e.message);
  }
};

}  // namespace

void Event::serialize(std::string& out) const {
  json::Writer w(out);
  w.begin_object();
  std::visit(BodyWriter{w}, body);
  // ts is a 128-bit count, written after the body so it comes last in every event.
  w.key("ts").u128(ts);
  w.end_object();
}

}  // namespace vorn::audio
