// Fault texts and positions of the JSON reader, read through the tagged
// command reader the way both programs read their input lines.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/tagged.h"

namespace vorn::json {
namespace {

// Order matters: a variant is reported by its index in this list, so "ping" reads back as variant
// 2 in the tagged-read test below, and unknown-variant faults list the names in this order.
constexpr std::array<std::string_view, 4> kOps = {"recognize", "unload", "ping", "shutdown"};
// Same rule for control commands; "start" at index 0 is what the array-form read below expects.
constexpr std::array<std::string_view, 4> kCmds = {"start", "pause", "resume", "stop"};

// Request lines are tagged by "op" and name a JSON null "null" in faults, while control lines are
// tagged by "cmd" and name it "unit value"; the middle string is the expected-type text quoted in
// "invalid type" faults.
TaggedFormat request_format() {
  return TaggedFormat{"op", "internally tagged enum Request", kOps, NullName::Null};
}
TaggedFormat control_format() {
  return TaggedFormat{"cmd", "internally tagged enum Control", kCmds, NullName::UnitValue};
}

// Folds success into the sentinel "<ok>" so every case, good or bad, is checked with one string
// comparison against the full fault text, position included.
std::string first_look_fault(std::string_view line, const TaggedFormat& format) {
  auto r = read_tagged(line, format);
  return r.ok() ? std::string("<ok>") : r.error();
}

struct FaultCase {
  std::string line;
  std::string fault;
};

class SyntaxFaults : public ::testing::TestWithParam<FaultCase> {};

// Where reading gets as far as the tag, each line carries a valid "op":"ping", so only the syntax
// fault decides the text; the column is 1-based and points at the character where reading stopped,
// e.g. `{"op" "ping"}` fails at column 7, the quote opening "ping" where `:` was due.
TEST_P(SyntaxFaults, ReportedWithTheColumnWhereTheyWereFound) {
  EXPECT_EQ(first_look_fault(GetParam().line, request_format()), GetParam().fault);
}

// Numbers are reported at their last character even when more input follows: 1e400 spans columns
// 19 to 23, and -1.5e309 ends at column 26 before its comma. The last case opens the object at
// column 1 and 127 brackets at columns 18 to 144, so the 128th nesting level fails on its own
// bracket.
INSTANTIATE_TEST_SUITE_P(
    EveryFaultText, SyntaxFaults,
    ::testing::Values(
        FaultCase{R"({"op":"ping","x":[1,2)", "EOF while parsing a list at line 1 column 21"},
        FaultCase{R"({"op":"ping")", "EOF while parsing an object at line 1 column 12"},
        FaultCase{R"({"op":"pi)", "EOF while parsing a string at line 1 column 9"},
        FaultCase{R"({"op":)", "EOF while parsing a value at line 1 column 6"},
        FaultCase{R"({"op":"ping","id":-)", "EOF while parsing a value at line 1 column 19"},
        FaultCase{R"({"op":"ping","id":1.)", "EOF while parsing a value at line 1 column 20"},
        FaultCase{R"({"op":"ping","id":nul)", "EOF while parsing a value at line 1 column 21"},
        FaultCase{R"({"op":"ping",)", "EOF while parsing a value at line 1 column 13"},
        FaultCase{R"({"op" "ping"})", "expected `:` at line 1 column 7"},
        FaultCase{R"({"op":"ping","x":[1 2]})", "expected `,` or `]` at line 1 column 21"},
        FaultCase{R"({"op":"ping" "id":"1"})", "expected `,` or `}` at line 1 column 14"},
        FaultCase{R"({"op":"ping","id":tru})", "expected ident at line 1 column 22"},
        FaultCase{R"({"op":"ping","id":x})", "expected value at line 1 column 19"},
        FaultCase{R"({"op":"ping","id":"\x"})", "invalid escape at line 1 column 21"},
        FaultCase{R"({"op":"ping","id":"\u12G4"})", "invalid escape at line 1 column 25"},
        FaultCase{R"({"op":"ping","id":01})", "invalid number at line 1 column 20"},
        FaultCase{R"({"op":"ping","id":1.x})", "invalid number at line 1 column 21"},
        FaultCase{R"({"op":"ping","id":1ex})", "invalid number at line 1 column 21"},
        FaultCase{R"({"op":"ping","id":-x})", "invalid number at line 1 column 20"},
        FaultCase{R"({"op":"ping","id":1e400})", "number out of range at line 1 column 23"},
        FaultCase{R"({"op":"ping","id":-1.5e309,"x":1})", "number out of range at line 1 column 26"},
        FaultCase{"{\"op\":\"ping\",\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 21"},
        FaultCase{"{\"op\":\"ping\",\"id\":\"a\tb\"}",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
        FaultCase{R"({"op":"ping",1:2})", "key must be a string at line 1 column 14"},
        FaultCase{R"({"op":"ping","id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 25"},
        FaultCase{R"({"op":"ping","id":"\ud800\u0041"})",
                  "lone leading surrogate in hex escape at line 1 column 31"},
        FaultCase{R"({"op":"ping",})", "trailing comma at line 1 column 14"},
        FaultCase{R"({"op":"ping","x":[1,]})", "trailing comma at line 1 column 21"},
        FaultCase{R"({"op":"ping","id":"1"} x)", "trailing characters at line 1 column 24"},
        FaultCase{R"({"op":"ping","id":"1"}{"op":"ping","id":"2"})", "trailing characters at line 1 column 23"},
        FaultCase{R"({"op":"ping","id":"\ud800x"})", "unexpected end of hex escape at line 1 column 26"},
        FaultCase{R"({"op":"ping","id":"\ud800\x"})", "unexpected end of hex escape at line 1 column 27"},
        FaultCase{R"({"op":"ping","id":"\u12)", "EOF while parsing a string at line 1 column 23"},
        FaultCase{std::string(R"({"op":"ping","x":)") + std::string(127, '['),
                  "recursion limit exceeded at line 1 column 144"}));

// One level fewer than the failing case above: the object plus 126 arrays makes 127 levels, which
// is still read.
TEST(JsonReader, NestingOf127LevelsIsAccepted) {
  std::string line = R"({"op":"ping","id":"1","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(first_look_fault(line, request_format()), "<ok>");
}

// read_value reports a fault through an optional, so an empty result means the whole array was
// read.
TEST(JsonReader, SurrogatePairsAndEscapesDecode) {
  Reader r(R"(["\ud83d\ude00\u4e2d\n\/\"\\", -0, -5, 18446744073709551615, 18446744073709551616, 2.5e-3])");
  Value v;
  ASSERT_FALSE(r.read_value(v).has_value());
  ASSERT_EQ(v.items.size(), 6u);
  EXPECT_EQ(v.items[0].str, "\xF0\x9F\x98\x80\xE4\xB8\xAD\n/\"\\");
  // -0 is kept as floating point rather than integer, so the sign of zero survives.
  EXPECT_EQ(describe(v.items[1], NullName::Null), "floating point `-0.0`");
  EXPECT_EQ(describe(v.items[2], NullName::Null), "integer `-5`");
  // The largest unsigned 64-bit value stays an integer; one more, on the next line, no longer fits
  // and falls back to floating point.
  EXPECT_EQ(describe(v.items[3], NullName::Null), "integer `18446744073709551615`");
  EXPECT_EQ(describe(v.items[4], NullName::Null), "floating point `18446744073709552000.0`");
  EXPECT_EQ(describe(v.items[5], NullName::Null), "floating point `0.0025`");
}

// Same shape as FaultCase, but the line is read under whichever format the test picks for it.
struct TaggedCase {
  std::string line;
  std::string fault;
};

class FirstLook : public ::testing::TestWithParam<TaggedCase> {};

TEST_P(FirstLook, CommandFaultsArePositioned) {
  // Picks the format from the line itself: anything mentioning "cmd", or a bare null, is read as a
  // control line, so `{"op":null}` gets the request wording "null" and bare `null` the control
  // wording "unit value".
  const bool control = GetParam().line.find("cmd") != std::string::npos ||
                       GetParam().line.rfind("null", 0) == 0;
  EXPECT_EQ(first_look_fault(GetParam().line, control ? control_format() : request_format()), GetParam().fault);
}

// Positions follow the same 1-based rule: `{"id":"1"}` lacks the tag at its closing brace, column
// 10, and trailing spaces do not move it; an empty array lacks it at column 2; a repeated "op" is
// caught at the closing quote of the second key, column 17.
INSTANTIATE_TEST_SUITE_P(
    Tags, FirstLook,
    ::testing::Values(
        TaggedCase{R"({"op":"Ping","id":"1"})",
                   "unknown variant `Ping`, expected one of `recognize`, `unload`, `ping`, `shutdown` "
                   "at line 1 column 12"},
        // The op is checked at its closing quote, before later syntax faults.
        TaggedCase{R"({"op":"Ping","id":)",
                   "unknown variant `Ping`, expected one of `recognize`, `unload`, `ping`, `shutdown` "
                   "at line 1 column 12"},
        TaggedCase{R"({"cmd":"Pause"})",
                   "unknown variant `Pause`, expected one of `start`, `pause`, `resume`, `stop` at line 1 column 14"},
        TaggedCase{R"({"id":"1"})", "missing field `op` at line 1 column 10"},
        TaggedCase{R"({"id":"1"}  )", "missing field `op` at line 1 column 10"},
        TaggedCase{R"([])", "missing field `op` at line 1 column 2"},
        TaggedCase{R"({"op":"ping","op":"ping","id":"1"})", "duplicate field `op` at line 1 column 17"},
        TaggedCase{R"({"op":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 7"},
        TaggedCase{R"({"op":null})", "invalid type: null, expected variant identifier at line 1 column 10"},
        TaggedCase{R"({"cmd":null})", "invalid type: unit value, expected variant identifier at line 1 column 11"},
        TaggedCase{R"({"op":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 6"},
        TaggedCase{R"({"op":{}})", "invalid type: map, expected variant identifier at line 1 column 6"},
        TaggedCase{R"("a\"b")", "invalid type: string \"a\\\"b\", expected internally tagged enum Request at line 1 column 6"},
        TaggedCase{R"(12)", "invalid type: integer `12`, expected internally tagged enum Request at line 1 column 2"},
        TaggedCase{R"(true)", "invalid type: boolean `true`, expected internally tagged enum Request at line 1 column 4"},
        TaggedCase{R"(null)", "invalid type: unit value, expected internally tagged enum Control at line 1 column 4"},
        TaggedCase{R"({"cmd":"stop"} x)", "trailing characters at line 1 column 16"}));

// The tag member is removed and the rest kept in input order, so three keys leave two members; in
// array form the first element is the tag and the four after it are kept.
TEST(TaggedRead, KeepsOtherMembersAndArrayElements) {
  auto obj = read_tagged(R"({"id":"1","op":"ping","extra":[1,{"a":null}]})", request_format());
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(obj->variant, 2u);
  EXPECT_FALSE(obj->array_form);
  ASSERT_EQ(obj->members.size(), 2u);
  EXPECT_EQ(obj->members[0].first, "id");
  EXPECT_EQ(obj->members[1].first, "extra");

  auto arr = read_tagged(R"(["start","m","mock",null,null])", control_format());
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->variant, 0u);
  EXPECT_TRUE(arr->array_form);
  EXPECT_EQ(arr->elements.size(), 4u);

  // The tag key is compared after unescaping.
  auto escaped = read_tagged(R"({"o\u0070":"ping"})", request_format());
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->variant, 2u);
}

// Second-look faults carry no position suffix. Fields are checked in the order given, so with both
// missing the "id" fault comes first; a repeated "id" passes the first look, which rejects only a
// repeated tag, but fails here.
TEST(SecondLook, StringFieldsReportBareFaults) {
  const std::array<StringField, 2> fields = {StringField{"id"}, StringField{"path"}};
  struct Case {
    std::string line;
    std::string fault;
  };
  const Case cases[] = {
      {R"({"op":"recognize","path":"p"})", "missing field `id`"},
      {R"({"op":"recognize","id":"x"})", "missing field `path`"},
      {R"({"op":"recognize"})", "missing field `id`"},
      {R"({"op":"recognize","id":1,"path":"p"})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"recognize","id":-1.5,"path":"p"})", "invalid type: floating point `-1.5`, expected a string"},
      {R"({"op":"recognize","id":null,"path":"p"})", "invalid type: null, expected a string"},
      {R"({"op":"recognize","id":{},"path":"p"})", "invalid type: map, expected a string"},
      {R"({"op":"recognize","id":"1","id":"1","path":"p"})", "duplicate field `id`"},
  };
  // Every line has a valid tag, so the first look must succeed and only read_string_fields may
  // fail.
  for (const Case& c : cases) {
    auto t = read_tagged(c.line, request_format());
    ASSERT_TRUE(t.ok()) << c.line;
    // The null name is passed again because this step words its own faults; with Null, a null id
    // reads "invalid type: null".
    auto f = read_string_fields(t->members, fields, NullName::Null);
    ASSERT_FALSE(f.ok()) << c.line;
    EXPECT_EQ(f.error(), c.fault) << c.line;
  }
}

// A field marked optional by the second argument reads null as absent, while an empty string stays
// a present value; the unknown member "x" is ignored.
TEST(SecondLook, OptionalFieldsTakeNullAsAbsent) {
  const std::array<StringField, 3> fields = {StringField{"meetingId"}, StringField{"walDir", true},
                                             StringField{"walKey", true}};
  auto t = read_tagged(R"({"cmd":"start","meetingId":"m","walDir":null,"walKey":"","x":[1]})", control_format());
  ASSERT_TRUE(t.ok());
  auto f = read_string_fields(t->members, fields, NullName::UnitValue);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ((*f)[0], "m");
  EXPECT_FALSE((*f)[1].has_value());
  EXPECT_EQ((*f)[2], "");

  // Treating null as absent does not hide a repeated key: two null walDir members are still
  // reported as a duplicate.
  auto twice = read_tagged(R"({"cmd":"start","meetingId":"m","walDir":null,"walDir":null})", control_format());
  ASSERT_TRUE(twice.ok());
  auto g = read_string_fields(twice->members, fields, NullName::UnitValue);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "duplicate field `walDir`");
}

}  // namespace
}  // namespace vorn::json
