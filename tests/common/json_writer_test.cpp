/*
 * Pins down the text the JSON writer produces. Floats come out in the shortest form that reads
 * back to the same float, and non-finite floats come out as null. Strings get only the required
 * escapes, objects and arrays are compact and keep call order, and the plain double form never
 * uses an exponent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json_writer.h"

namespace vorn::json {
namespace {

// Each call starts from an empty string, so the result is exactly what write_f32 appends for one
// value.
std::string f32_text(float v) {
  std::string out;
  write_f32(out, v);
  return out;
}

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  struct Case {
    float value;
    const char* text;
  };
  // The cases fix where the exponent form begins. 0.000001 and 1e12 stay plain, while 1e-7 and
  // 1e13 switch over. Integral values keep a trailing ".0", and the exponent has no leading zeros
  // but carries a sign either way.
  const Case cases[] = {
      {0.1f, "0.1"},           {1.0f, "1.0"},         {200.0f, "200.0"},
      {0.0f, "0.0"},           {-0.0f, "-0.0"},       {0.5f, "0.5"},
      {0.000001f, "0.000001"}, {1e-7f, "1e-7"},       {2.5e-7f, "2.5e-7"},
      {1e13f, "1e+13"},        {1.5e20f, "1.5e+20"},  {1e12f, "1000000000000.0"},
      {0.98f, "0.98"},         {-12.25f, "-12.25"},   {16777216.0f, "16777216.0"},
      {0.03f, "0.03"},         {123456.79f, "123456.79"},
  };
  for (const Case& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
  // JSON has no NaN or infinity, so all three non-finite values become the literal null.
  EXPECT_EQ(f32_text(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(f32_text(-std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonWriter, EveryShortFloatTextReadsBackToTheSameFloat) {
  // The list covers the largest finite float, the smallest normal float and the smallest denormal,
  // where the shortest text is hardest to get right.
  for (float v : {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 0.7f, 96000.5f}) {
    std::string t = f32_text(v);
    EXPECT_EQ(std::strtof(t.c_str(), nullptr), v) << t;
  }
}

TEST(JsonWriter, StringsEscapeOnlyQuoteBackslashAndControls) {
  std::string out;
  write_string(out, "\"\\\t\b\f\n\r\x01\x1f\x7f/中文");
  EXPECT_EQ(out, "\"\\\"\\\\\\t\\b\\f\\n\\r\\u0001\\u001f\x7f/中文\"");
}

TEST(JsonWriter, ObjectsAndArraysCompactInCallOrder) {
  std::string out;
  Writer w(out);
  // Every call returns the writer, so commas and colons must come from the writer's own nesting
  // state, never from the caller.
  w.begin_object().key("event").string("result").key("blocks").begin_array();
  w.begin_object().key("text").string("OK").key("bbox").begin_array();
  for (float f : {0.1f, 0.05f, 0.5f, 0.02f}) w.f32(f);
  w.end_array().key("confidence").f32(0.98f).end_object();
  w.end_array().key("detN").u64(1).key("ok").boolean(true).key("empty").begin_array().end_array();
  // The complement of zero is the largest 128-bit value, 2^128-1, which must print as all 39
  // decimal digits.
  w.key("ts").u128(~static_cast<unsigned __int128>(0)).end_object();
  EXPECT_EQ(out,
            R"({"event":"result","blocks":[{"text":"OK","bbox":[0.1,0.05,0.5,0.02],"confidence":0.98}],)"
            R"("detN":1,"ok":true,"empty":[],"ts":340282366920938463463374607431768211455})");
}

TEST(JsonWriter, PlainDoubleNeverUsesAnExponent) {
  EXPECT_EQ(plain_f64(1e20), "100000000000000000000.0");
  EXPECT_EQ(plain_f64(1e-7), "0.0000001");
  EXPECT_EQ(plain_f64(-1.5), "-1.5");
  EXPECT_EQ(plain_f64(-0.0), "-0.0");
}

}  // namespace
}  // namespace vorn::json
