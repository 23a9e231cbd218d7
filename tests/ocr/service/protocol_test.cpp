/*
 * Tests the service protocol's line parser and event serialiser against exact wire texts.
 * parse_request accepts two forms: an object tagged by op, or an array whose first element is the
 * op and whose remaining elements are the fields in order. fault_of reduces a parse to its error
 * text or <ok>, so the fault table can compare strings directly. serialize_event is checked
 * against whole lines, which fixes field order, escaping, invalid-byte replacement and NaN
 * handling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ocr/service/protocol.h"

namespace vorn::ocr {
namespace {

// The op order here is part of the expected unknown-variant message.
constexpr const char* kOpList = "expected one of `recognize`, `unload`, `ping`, `shutdown`";

// On success it returns the literal <ok>, which matches no expected fault in the table, so a
// wrongly accepted line fails showing that text.
std::string fault_of(const std::string& line) {
  auto r = parse_request(line);
  return r.ok() ? "<ok>" : r.error();
}

TEST(ParseRequest, AcceptsEveryOpWithItsFields) {
  auto rec = parse_request(R"({"op":"recognize","id":"a1","path":"/tmp/x y.png"})");
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->op, Request::Op::Recognize);
  EXPECT_EQ(rec->id, "a1");
  EXPECT_EQ(rec->path, "/tmp/x y.png");

  // Unknown fields, even nested ones, are skipped, and field order does not matter.
  auto extra = parse_request(R"({"id":"1","op":"ping","extra":[1,{"a":null}]})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->op, Request::Op::Ping);
  EXPECT_EQ(extra->id, "1");

  // A path on a ping is dropped rather than rejected, so the parsed path stays empty.
  auto path_ignored = parse_request(R"({"op":"ping","id":"1","path":"x"})");
  ASSERT_TRUE(path_ignored.ok());
  EXPECT_EQ(path_ignored->path, "");

  auto empty_id = parse_request(R"({"op":"shutdown","id":""})");
  ASSERT_TRUE(empty_id.ok());
  EXPECT_EQ(empty_id->op, Request::Op::Shutdown);

  // In the array form the elements after the op fill the fields by position: here "u" becomes the
  // id.
  auto unload = parse_request(R"(["unload","u"])");
  ASSERT_TRUE(unload.ok());
  EXPECT_EQ(unload->op, Request::Op::Unload);
  EXPECT_EQ(unload->id, "u");

  auto escaped = parse_request(R"({"op":"recognize","id":"q\"\\\t\u4e2d","path":"p\u00e9"})");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->id, "q\"\\\t中");
  EXPECT_EQ(escaped->path, "pé");
}

TEST(ParseRequest, FaultTextsOfBothLooks) {
  struct Case {
    std::string line;
    std::string fault;
  };
  // Columns count from 1. A duplicate key is reported at its end (column 17), while trailing text
  // is reported at its first character (23 or 24); the missing id or path and the type errors here
  // carry no position. In the array form the length counts the elements after the op, so ["ping"]
  // reports 0, and ["recognize","1"] reports 1 against the 2 it needs.
  const Case cases[] = {
      {R"({"op":"Ping","id":"1"})", std::string("unknown variant `Ping`, ") + kOpList + " at line 1 column 12"},
      {R"({"op":"ping","id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"ping","id":null})", "invalid type: null, expected a string"},
      {R"({"op":"recognize","path":"p"})", "missing field `id`"},
      {R"({"op":"recognize","id":"x"})", "missing field `path`"},
      {R"({"op":"recognize"})", "missing field `id`"},
      {R"({"op":"ping","op":"ping","id":"1"})", "duplicate field `op` at line 1 column 17"},
      {R"({"op":"ping","id":"1"} x)", "trailing characters at line 1 column 24"},
      {R"({"op":"ping","id":"1"}{"op":"ping","id":"2"})", "trailing characters at line 1 column 23"},
      {R"({"id":"1"})", "missing field `op` at line 1 column 10"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum Request at line 1 column 6"},
      {R"(["ping"])", "invalid length 0, expected struct variant Request::Ping with 1 element"},
      {R"(["recognize","1"])", "invalid length 1, expected struct variant Request::Recognize with 2 elements"},
      {R"(["ping","1","2"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["ping",5])", "invalid type: integer `5`, expected a string"},
  };
  // Streaming c.line labels a failing case with its input.
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.line), c.fault) << c.line;
}

TEST(SerializeEvent, LinesMatchTheWireForm) {
  EXPECT_EQ(serialize_event({ServiceEvent::Ready{1, 97, false}}),
            R"({"event":"ready","version":1,"recVocab":97,"korean":false})");
  EXPECT_EQ(serialize_event({ServiceEvent::Pong{"7"}}), R"({"event":"pong","id":"7"})");
  // The id sits between event and code, and the key is left out entirely when no id is given, as
  // the next case shows.
  EXPECT_EQ(serialize_event(error_event("recognize_failed", "空图", "9")),
            R"({"event":"error","id":"9","code":"recognize_failed","message":"空图"})");
  EXPECT_EQ(serialize_event(error_event("bad_request", "missing field `id`")),
            R"({"event":"error","code":"bad_request","message":"missing field `id`"})");
  // Runtime and system texts may carry any bytes: the line stays UTF-8.
  EXPECT_EQ(serialize_event(error_event("models_unavailable", "加载 rec（/m\xe9/rec.onnx）失败：\xff\xfe")),
            "{\"event\":\"error\",\"code\":\"models_unavailable\","
            "\"message\":\"加载 rec（/m\uFFFD/rec.onnx）失败：\uFFFD\uFFFD\"}");

  // Floats are written in their shortest form, so 0.98f appears as 0.98. An empty cloud reason
  // gives verdict local and no cloudReason key.
  ServiceEvent::Result local{"a1", {Block{"OK", {0.1f, 0.05f, 0.5f, 0.02f}, 0.98f}}, 1, 0.03f, {}, 640, 480};
  EXPECT_EQ(serialize_event({local}),
            R"({"event":"result","id":"a1","blocks":[{"text":"OK","bbox":[0.1,0.05,0.5,0.02],)"
            R"("confidence":0.98}],"detN":1,"inkRatio":0.03,"verdict":"local","width":640,"height":480})");

  // A cloud reason turns the verdict to cloud and adds its snake_case name after the verdict.
  ServiceEvent::Result cloud{"b", {}, 0, 0.5f, CloudReason::NoBoxesButInked, 3, 2};
  EXPECT_EQ(serialize_event({cloud}),
            R"({"event":"result","id":"b","blocks":[],"detN":0,"inkRatio":0.5,"verdict":"cloud",)"
            R"("cloudReason":"no_boxes_but_inked","width":3,"height":2})");

  ServiceEvent::Result odd{"q\"\\\t中", {Block{"x", {0, 0, 1, 1}, std::nanf("")}}, 2, 0.0f, CloudReason::LowCoverage, 1, 1};
  EXPECT_EQ(serialize_event({odd}),
            R"({"event":"result","id":"q\"\\\t中","blocks":[{"text":"x","bbox":[0.0,0.0,1.0,1.0],)"
            R"("confidence":null}],"detN":2,"inkRatio":0.0,"verdict":"cloud","cloudReason":"low_coverage",)"
            R"("width":1,"height":1})");
}

}  // namespace
}  // namespace vorn::ocr
