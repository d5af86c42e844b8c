/*
 * Pins the exact text the JSON writer produces, what the parser accepts and refuses, and how the
 * lookups and times behave. Writer tests compare whole output strings, so a change in spacing,
 * escaping or member order fails them. Reader tests feed text to Parse and look at either the
 * value or the error in the result. The TimeTest cases call Time::ParseRFC3339 directly, with no
 * JSON around it.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace brm::json {
namespace {

TEST(JsonTest, DumpWritesGoCompatibleText) {
  Value v;
  v["zeta"] = "<a href=\"x\">&</a>";
  // A whole double prints without a fraction, so 1.0 comes out as 1.
  v["alpha"] = 1.0;
  v["half"] = 0.5;
  // Exponents are not padded: 1e-7, where printf would give 1e-07.
  v["tiny"] = 1e-7;
  v["big"] = 1e21;
  v["int"] = -3;
  v["list"] = Value::array({true, nullptr});
  v["empty"] = Value::object();
  // The literal is split because a hex escape takes all hex digits that follow: joined up, \xA8b
  // would be one escape too large for a char.
  v["sep"] =
      "a\xE2\x80\xA8"
      "b";
  v["ctl"] = std::string("\x01\b\t", 3);
  // Members stay in the order they were set.
  EXPECT_EQ(
      Dump(v),
      R"({"zeta":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","alpha":1,"half":0.5,)"
      R"("tiny":1e-7,"big":1e+21,"int":-3,"list":[true,null],"empty":{},)"
      R"("sep":"a\u2028b","ctl":"\u0001\b\t"})");
}

TEST(JsonTest, DumpIndentUsesTwoSpaces) {
  Value v;
  v["listen"] = "127.0.0.1:8740";
  v["lan"] = {{"enabled", false}};
  v["none"] = Value::array();
  EXPECT_EQ(DumpIndent(v),
            "{\n  \"listen\": \"127.0.0.1:8740\",\n  \"lan\": {\n    "
            "\"enabled\": false\n  },\n"
            "  \"none\": []\n}");
}

TEST(JsonTest, InvalidUtf8IsReplacedNotFatal) {
  auto v = Parse(std::string("{\"a\":\"x\xff\"}"));
  ASSERT_TRUE(v.ok()) << v.error().text();
  EXPECT_EQ((*v)["a"].get<std::string>(), "x\xEF\xBF\xBD");
  Value out = std::string("bad\xc3");
  EXPECT_EQ(Dump(out), "\"bad\\ufffd\"");
}

TEST(JsonTest, ParseErrorsAreValues) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul"}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v.ok()) << bad;
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(v.error().text().rfind("json: ", 0), 0u) << v.error().text();
  }
}

TEST(JsonTest, NestingIsBounded) {
  auto nest = [](int n, char open, char close) {
    return std::string(n, open) + std::string(n, close);
  };
  auto ok = Parse(nest(1000, '[', ']'));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  Value copy = *ok;  // copying recurses: the limit keeps it on the stack
  // 1000 opening and 1000 closing brackets.
  EXPECT_EQ(Dump(copy).size(), 2000u);
  // One level too many, then far too many, closed or not. In the last text the second '{' is
  // already a syntax error, yet the depth error is expected, so the limit must be reported ahead
  // of it.
  for (const std::string& bad :
       {nest(1001, '[', ']'), nest(1000000, '[', ']'),
        std::string(500000, '[') + "1", "[" + std::string(2000, '{')}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v.ok()) << bad.size();
    EXPECT_EQ(v.error().text(), "json: exceeded max depth of 1000");
  }
  // Brackets inside texts are no nesting.
  auto text = Parse("[\"" + std::string(20000, '[') + "\\\"{\"]");
  ASSERT_TRUE(text.ok()) << text.error().text();
  // 20000 brackets, the escaped quote and one brace. The quote must not be taken for the end of
  // the text, or the brace would count as nesting.
  EXPECT_EQ((*text)[0].get<std::string>().size(), 20002u);
}

TEST(JsonTest, MembersMatchWithoutRegardToCase) {
  auto v = Parse(
      R"({"Listen":"a","listen":"b","BASE_URL":"c","n":5,"f":2.5,"t":true})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(GetString(*v, "listen"), "b");  // the exact match wins
  EXPECT_EQ(GetString(*v, "base_url"), "c");
  EXPECT_EQ(GetString(*v, "missing"), std::nullopt);
  EXPECT_EQ(GetString(*v, "n"), std::nullopt);  // wrong type
  EXPECT_EQ(GetInt(*v, "N"), 5);
  // 2.5 is refused as an integer, not truncated to 2.
  EXPECT_EQ(GetInt(*v, "f"), std::nullopt);
  EXPECT_EQ(GetDouble(*v, "f"), 2.5);
  EXPECT_EQ(GetBool(*v, "T"), true);
}

TEST(JsonTest, TimesRoundTripIncludingTheZeroTime) {
  EXPECT_EQ(TimeValue(Time()).get<std::string>(), "0001-01-01T00:00:00Z");
  Time t = Time::FromUnixNanos(1700000000123000000LL);
  EXPECT_EQ(t.RFC3339(), "2023-11-14T22:13:20.123Z");
  Value v;
  v["at"] = TimeValue(t);
  v["never"] = TimeValue(Time());
  auto back = Parse(Dump(v));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(GetTime(*back, "at"), t);
  auto never = GetTime(*back, "never");
  // The zero time is a value that was set, so it must come back as present and zero, not as a
  // missing member.
  ASSERT_TRUE(never.has_value());
  EXPECT_TRUE(never->IsZero());
}

TEST(TimeTest, ParsesOffsetsAndRejectsJunk) {
  auto t = Time::ParseRFC3339("2024-02-29T23:59:59+02:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->RFC3339(), "2024-02-29T21:59:59Z");
  // Half a second before 1970, so the count is negative: -1 s plus 0.5 s.
  EXPECT_EQ(Time::ParseRFC3339("1969-12-31T23:59:59.5Z")->UnixNanos(),
            -500000000LL);
  for (const char* bad :
       {"2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
        "2024-01-01T00:00:00Zjunk", "x"}) {
    EXPECT_FALSE(Time::ParseRFC3339(bad).ok()) << bad;
  }
}

TEST(TimeTest, DaysAMonthDoesNotHaveAreErrors) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: valid
  };
  // 2100 is no leap year but 2000 is, since a century year must divide by 400. Second 60 is
  // refused too, even though the format allows it for leap seconds.
  for (const Case& c : {
           Case{"2023-02-29T00:00:00Z", "day out of range"},
           Case{"2024-02-30T00:00:00Z", "day out of range"},
           Case{"2100-02-29T00:00:00Z", "day out of range"},
           Case{"2024-04-31T12:00:00Z", "day out of range"},
           Case{"2024-11-31T12:00:00Z", "day out of range"},
           Case{"2024-01-01T23:59:60Z", "second out of range"},
           Case{"2024-02-29T00:00:00Z", nullptr},
           Case{"2000-02-29T00:00:00Z", nullptr},
           Case{"2024-12-31T23:59:59Z", nullptr},
       }) {
    auto t = Time::ParseRFC3339(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().text();
      EXPECT_EQ(t->RFC3339(), c.text);
    } else {
      ASSERT_FALSE(t.ok()) << c.text << " read as " << t->RFC3339();
      EXPECT_EQ(t.error().text(),
                std::string("parsing time \"") + c.text + "\": " + c.error);
    }
  }
}

TEST(TimeTest, YearsATimeCannotHoldAreErrors) {
  EXPECT_EQ(Time::ParseRFC3339("9999-12-31T23:59:59Z").error().text(),
            "parsing time \"9999-12-31T23:59:59Z\": year out of range");
  EXPECT_FALSE(Time::ParseRFC3339("1000-01-01T00:00:00Z").ok());
  // A signed 64-bit count of nanoseconds from 1970 ends 0.85 s after this, so it is the last whole
  // second that fits.
  EXPECT_TRUE(Time::ParseRFC3339("2262-04-11T23:47:16Z").ok());
  // Year 1 lies far outside that range and is accepted only as the zero time.
  EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
}

}  // namespace
}  // namespace brm::json
