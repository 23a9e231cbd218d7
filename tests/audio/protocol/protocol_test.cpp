// Control lines as the host writes them, and event lines as it reads them.
#include "audio/protocol/protocol.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace vorn::audio {
namespace {

// A parsed control as one comparable text, or the fault text.
std::string outcome(std::string_view line) {
  // A failed parse becomes its error text with "error: " in front, so successes and faults can be
  // compared as one string.
  auto c = Control::deserialize(line);
  if (!c) return "error: " + c.error();
  // Optional fields print as "none" when absent and in brackets when present. That way an empty
  // string shows as "[]" and stays distinct from a missing field.
  struct Show {
    std::string operator()(const Control::Start& s) const {
      auto opt = [](const std::optional<std::string>& v) { return v ? "[" + *v + "]" : "none"; };
      return "start m=" + s.meeting_id + " s=" + s.source + " dir=" + opt(s.wal_dir) +
             " key=" + opt(s.wal_key);
    }
    std::string operator()(const Control::Pause&) const { return "pause"; }
    std::string operator()(const Control::Resume&) const { return "resume"; }
    std::string operator()(const Control::Stop&) const { return "stop"; }
  };
  // std::visit needs an overload for each Control alternative, and Show supplies the four used
  // here.
  return std::visit(Show{}, c->command);
}

struct ControlCase {
  std::string line;
  std::string expected;
};

class ControlLines : public ::testing::TestWithParam<ControlCase> {};

// On failure the input line is printed too, so the failing case can be found among the
// instantiated values.
TEST_P(ControlLines, ReadAsTheHostMeantOrAnsweredWithTheExactFault) {
  EXPECT_EQ(outcome(GetParam().line), GetParam().expected) << GetParam().line;
}

// The tags named in an unknown-tag error. The "Pause" case shows that tag matching is
// case-sensitive.
const std::string kVariants = "expected one of `start`, `pause`, `resume`, `stop`";

// cmd may come anywhere among the keys, unknown keys of any shape are ignored, a null walDir or
// walKey counts as absent, and empty strings are kept. Faults at the tag carry a position, which
// is the last character read. In {"cmd":"stop"} x, column 16 is the x, and in {"cmd":1}, column 8
// is the 1. Faults in Start's own fields carry no position. A missing meetingId is reported before
// a missing source.
INSTANTIATE_TEST_SUITE_P(
    ObjectForm, ControlLines,
    ::testing::Values(
        ControlCase{R"({"cmd":"pause","note":{"a":[1,2]}})", "pause"},
        ControlCase{R"({"cmd":"resume"})", "resume"},
        ControlCase{R"({"x":1,"cmd":"stop","y":null})", "stop"},
        ControlCase{R"({"meetingId":"m","source":"mock","cmd":"start"})",
                    "start m=m s=mock dir=none key=none"},
        ControlCase{
            R"({"cmd":"start","meetingId":"m","source":"live","walDir":null,"walKey":null})",
            "start m=m s=live dir=none key=none"},
        ControlCase{R"({"cmd":"start","meetingId":"","source":"live","walDir":"","walKey":"k"})",
                    "start m= s=live dir=[] key=[k]"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":"s","other":[{"deep":true}]})",
                    "start m=m s=s dir=none key=none"},
        ControlCase{R"({"cmd":"Pause"})",
                    "error: unknown variant `Pause`, " + kVariants + " at line 1 column 14"},
        ControlCase{R"({"cmd":"stop"} x)", "error: trailing characters at line 1 column 16"},
        ControlCase{R"({})", "error: missing field `cmd` at line 1 column 2"},
        ControlCase{R"({"cmd":"stop","cmd":"stop"})",
                    "error: duplicate field `cmd` at line 1 column 19"},
        ControlCase{
            R"({"cmd":1})",
            "error: invalid type: integer `1`, expected variant identifier at line 1 column 8"},
        ControlCase{
            R"({"cmd":null})",
            "error: invalid type: unit value, expected variant identifier at line 1 column 11"},
        ControlCase{R"({"cmd":"start","source":"live"})", "error: missing field `meetingId`"},
        ControlCase{R"({"cmd":"start"})", "error: missing field `meetingId`"},
        ControlCase{R"({"cmd":"start","meetingId":"m"})", "error: missing field `source`"},
        ControlCase{R"({"cmd":"start","meetingId":1,"source":"live"})",
                    "error: invalid type: integer `1`, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":-2})",
                    "error: invalid type: integer `-2`, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":1.5})",
                    "error: invalid type: floating point `1.5`, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":null,"source":"s"})",
                    "error: invalid type: unit value, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":"s","walKey":true})",
                    "error: invalid type: boolean `true`, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":"s","walDir":{}})",
                    "error: invalid type: map, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":"s","walDir":[]})",
                    "error: invalid type: sequence, expected a string"},
        ControlCase{R"({"cmd":"start","meetingId":"m","meetingId":"m","source":"s"})",
                    "error: duplicate field `meetingId`"},
        ControlCase{R"({"cmd":"start","meetingId":"m","source":"s","walDir":null,"walDir":null})",
                    "error: duplicate field `walDir`"}));

// The first element is the tag. For start it is followed by meetingId, source, walDir and walKey,
// and the lengths in the messages count only the elements after the tag. Too few elements name
// Control::Start, while too many say "expected 4 elements". A wrong type is reported before a
// short length, as ["start","m","s",false] shows. stop, pause and resume take no further elements,
// and an empty array is treated as a map missing cmd.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, ControlLines,
    ::testing::Values(
        ControlCase{R"(["start","m","mock",null,null])", "start m=m s=mock dir=none key=none"},
        ControlCase{R"(["start","m","mock","d","k"])", "start m=m s=mock dir=[d] key=[k]"},
        ControlCase{
            R"(["start","m","mock"])",
            "error: invalid length 2, expected struct variant Control::Start with 4 elements"},
        ControlCase{
            R"(["start"])",
            "error: invalid length 0, expected struct variant Control::Start with 4 elements"},
        ControlCase{R"(["start","m","mock",null,null,1])",
                    "error: invalid length 5, expected 4 elements in sequence"},
        ControlCase{R"(["start",1,"mock",null,null])",
                    "error: invalid type: integer `1`, expected a string"},
        ControlCase{R"(["start","m",null,null,null])",
                    "error: invalid type: unit value, expected a string"},
        ControlCase{R"(["start","m","s",false])",
                    "error: invalid type: boolean `false`, expected a string"},
        ControlCase{R"(["stop"])", "stop"}, ControlCase{R"(["pause"])", "pause"},
        ControlCase{R"(["stop",1])", "error: invalid length 1, expected 0 elements in sequence"},
        ControlCase{R"(["resume",null,null])",
                    "error: invalid length 2, expected 0 elements in sequence"},
        ControlCase{R"([])", "error: missing field `cmd` at line 1 column 2"}));

// A top-level string, number, null or boolean is refused with its type and position. For "start",
// column 7 is its closing quote; for null and true, column 4 is their last letter.
INSTANTIATE_TEST_SUITE_P(
    OtherValues, ControlLines,
    ::testing::Values(
        ControlCase{
            R"("start")",
            "error: invalid type: string \"start\", expected internally tagged enum Control "
            "at line 1 column 7"},
        ControlCase{R"(12)",
                    "error: invalid type: integer `12`, expected internally tagged enum Control at "
                    "line 1 column 2"},
        ControlCase{R"(null)",
                    "error: invalid type: unit value, expected internally tagged enum Control at "
                    "line 1 column 4"},
        ControlCase{
            R"(true)",
            "error: invalid type: boolean `true`, expected internally tagged enum Control at "
            "line 1 column 4"}));

// Fills an empty string with the event's text. The expected lines here have no newline; in the
// emitter test each written line ends with one.
std::string line_of(const Event& e) {
  std::string out;
  e.serialize(out);
  return out;
}

TEST(EventLines, SilentLevelsAreWrittenWithAFractionalPart) {
  EXPECT_EQ(line_of(Event{Event::Level{0.0f, 0.0f}, 1700000000123}),
            R"({"event":"level","sys":0.0,"mic":0.0,"ts":1700000000123})");
  EXPECT_EQ(line_of(Event{Event::Level{1.0f, 0.17671779f}, 5}),
            R"({"event":"level","sys":1.0,"mic":0.17671779,"ts":5})");
}

// Each kind writes "event" first, then its own fields in a fixed order, with ts last. The '/' and
// the space in paths stay unescaped, and booleans are written bare.
TEST(EventLines, EveryKindHasItsKeysInOrderWithTsLast) {
  EXPECT_EQ(line_of(Event{Event::Started{"m-1", "file:/a b", 48000, 12, 1}, 7}),
            R"({"event":"started","meetingId":"m-1","source":"file:/a b","sampleRate":48000,)"
            R"("resumedFrom":12,"version":1,"ts":7})");
  EXPECT_EQ(line_of(Event{Event::Segment{3, 480000, "w/sys/seg-00000003.pcm", 5000, true}, 8}),
            R"({"event":"segment","seq":3,"bytes":480000,"path":"w/sys/seg-00000003.pcm",)"
            R"("durationMs":5000,"fsynced":true,"ts":8})");
  EXPECT_EQ(line_of(Event{Event::State{RecordingState::Paused}, 9}),
            R"({"event":"state","state":"paused","ts":9})");
  EXPECT_EQ(line_of(Event{Event::State{RecordingState::Recording}, 9}),
            R"({"event":"state","state":"recording","ts":9})");
  EXPECT_EQ(line_of(Event{Event::Stopped{4, 1440000}, 10}),
            R"({"event":"stopped","segments":4,"bytes":1440000,"ts":10})");
  EXPECT_EQ(
      line_of(Event{Event::Error{"bad_control", "expected value at line 1 column 1"}, 11}),
      R"({"event":"error","code":"bad_control","message":"expected value at line 1 column 1","ts":11})");
}

TEST(EventLines, MessagesKeepChineseTextAndEscapeQuotesAndControls) {
  Event e = Event::report(codes::FILE_SOURCE, "a\"b\\c\n\x01", "没有那个文件");
  e.ts = 0;
  EXPECT_EQ(line_of(e),
            "{\"event\":\"error\",\"code\":\"file_source\",\"message\":"
            "\"读取 a\\\"b\\\\c\\n\\u0001 失败：没有那个文件\",\"ts\":0}");
}

TEST(EventLines, TsIsWrittenAsItsFull128BitValue) {
  // 2^100 + 7 = 1267650600228229401496703205383, far beyond 64 bits, so this checks that ts is
  // written in full decimal rather than cut to a 64-bit value.
  const unsigned __int128 big = (static_cast<unsigned __int128>(1) << 100) + 7;
  EXPECT_EQ(line_of(Event{Event::Stopped{0, 0}, big}),
            R"({"event":"stopped","segments":0,"bytes":0,"ts":1267650600228229401496703205383})");
}

TEST(EventLines, ReportsFillTheirTemplateAndKeepTheirKind) {
  // The code alone decides the kind: CAPTURE_OVERRUN gives a Warning and WAL_KEY_LENGTH an Error.
  // Each fills its template with the given arguments in order.
  Event w = Event::report(codes::CAPTURE_OVERRUN, "mic", 1000);
  ASSERT_TRUE(std::holds_alternative<Event::Warning>(w.body));
  EXPECT_EQ(std::get<Event::Warning>(w.body).code, "capture_overrun");
  EXPECT_EQ(std::get<Event::Warning>(w.body).message,
            "mic 轨环形缓冲溢出，丢弃 1000 个样本（已就地补等长静音保住时间轴）");
  Event e = Event::report(codes::WAL_KEY_LENGTH, 33);
  ASSERT_TRUE(std::holds_alternative<Event::Error>(e.body));
  // The same text that decode_wal_key returns for a 33-byte key.
  EXPECT_EQ(std::get<Event::Error>(e.body).message, "walKey 必须是 32 字节，实际 33 字节");
}

TEST(EventLines, ARecoveryWarningCarriesTheFilledSpanBeforeTs) {
  // The arguments are the code, the filled span in milliseconds, then the template's arguments.
  // filledMs is written after the message and just before ts.
  Event filled = Event::recovered(codes::SYSTEM_AUDIO_DEVICE_CHANGED, 1915, 48000, 1);
  filled.ts = 12;
  EXPECT_EQ(line_of(filled),
            R"({"event":"warning","code":"system_audio_device_changed","message":"48000Hz/1ch",)"
            R"("filledMs":1915,"ts":12})");
  // With std::nullopt for the span, filledMs is left out entirely rather than written as null.
  Event none = Event::recovered(codes::MIC_STREAM_RECOVERED, std::nullopt, "USB");
  none.ts = 13;
  EXPECT_EQ(line_of(none),
            R"({"event":"warning","code":"mic_stream_recovered","message":"麦克风采集已恢复（设备 USB）",)"
            R"("ts":13})");
}

// Bracketed by readings of the same clock: time() reads a coarse copy of it
// that may lag by a tick, and made this test fail now and then.
TEST(UnixMs, ReadsTheRealTimeClockInMilliseconds) {
  const auto ms_of = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds times 1000 plus the nanoseconds cut to whole milliseconds, in 128 bits to
    // match unix_ms. For example, 5 s and 123999999 ns give 5123.
    return static_cast<unsigned __int128>(ts.tv_sec) * 1000 + static_cast<unsigned __int128>(ts.tv_nsec / 1000000);
  };
  const unsigned __int128 before = ms_of();
  const unsigned __int128 now = unix_ms();
  const unsigned __int128 after = ms_of();
  // The two readings bracket the call, so unix_ms must use this clock and cut to milliseconds the
  // same way; rounding up could exceed after.
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // Milliseconds since 1970, not seconds or microseconds: 2020 to 2100.
  EXPECT_GT(now, static_cast<unsigned __int128>(1577836800000));
  EXPECT_LT(now, static_cast<unsigned __int128>(4102444800000));
}

}  // namespace
}  // namespace vorn::audio
