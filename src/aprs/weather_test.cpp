/*
 * Checks weather reading from whole monitor lines, through ParseTNC2, and the JSON made from a
 * Weather. The parsing tests cover reports without a position, the rules for single fields in a
 * table of cases, and wind that follows a plain or compressed position. Besides the converted
 * values they check which members stay absent and what text is left as the comment. The JSON test
 * builds its Weather values directly, without the parser.
 */
#include <gtest/gtest.h>

#include "aprs/packet.h"
#include "aprs/parser.h"
#include "base/json.h"

namespace brm::aprs {
namespace {

// EXPECT is used since ASSERT needs a function returning void. A dropped line yields an empty
// Packet, so callers check wx before dereferencing it.
Packet MustParse(std::string_view line) {
  ParseResult r = ParseTNC2(line);
  EXPECT_TRUE(r.ok()) << line << " dropped: " << r.reason;
  return r.ok() ? *r.packet : Packet{};
}

TEST(WeatherTest, Positionless) {
  Packet p = MustParse(
      "N0CALL>APRS:_10090556c220s004g005t077r000p000P000h50b09900wRSW");
  EXPECT_EQ(p.kind, PacketKind::kWeather);
  EXPECT_FALSE(p.has_pos);
  ASSERT_TRUE(p.wx.has_value());
  const Weather& w = *p.wx;
  EXPECT_DOUBLE_EQ(*w.wind_dir, 220);
  // "s004" is 4 * 0.44704; the gust below is 5 * 0.44704.
  EXPECT_DOUBLE_EQ(*w.wind_speed, 1.78816);
  EXPECT_DOUBLE_EQ(*w.wind_gust, 2.2352);
  EXPECT_DOUBLE_EQ(*w.temp_c, 25);
  EXPECT_EQ(*w.rain_1h, 0);
  EXPECT_EQ(*w.rain_24h, 0);
  EXPECT_EQ(*w.rain_mid, 0);
  EXPECT_DOUBLE_EQ(*w.humidity, 50);
  EXPECT_DOUBLE_EQ(*w.pressure_hp, 990.0);
  // No field starts with "w", so reading stops there and the rest is the comment.
  EXPECT_EQ(p.comment, "wRSW");
}

TEST(WeatherTest, FieldRules) {
  struct Case {
    const char* info;
    // Members a case does not name are empty and must be absent from the result too.
    Weather want;
    const char* comment;
  };
  const Case cases[] = {
      {"_10090556h00", {.humidity = 100}, ""},
      {"_10090556t-05", {.temp_c = (-5 - 32) * 5.0 / 9}, ""},
      {"_10090556t...h..", {}, ""},  // no number: t and h stay absent
      {"_10090556c...s...", {}, ""},
      {"_10090556c 90", {.wind_dir = 90}, ""},
      {"_10090556L123l456#789c010", {.wind_dir = 10}, ""},  // read and dropped
      {"_10090556..c010", {.wind_dir = 10}, ""},
      {"_10090556c0x0t050", {}, "c0x0t050"},  // a bad field stops the reading
      {"_10090556c1-0", {}, "c1-0"},          // "-" only as the first character
      {"_10090556c01", {}, "c01"},            // field cut short
      {"_10090556r010p100P999",
       {.rain_1h = 2.54, .rain_24h = 25.4, .rain_mid = 253.746},
       ""},
      {"_10090556b10132 eh", {.pressure_hp = 1013.2}, "eh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    Packet p = MustParse(std::string("N0CALL>APRS:") + c.info);
    ASSERT_TRUE(p.wx.has_value());
    const Weather& w = *p.wx;
    // Presence is compared first, so *got is read only when it exists. A failed ASSERT leaves just
    // this lambda, and the remaining members are still checked.
    auto near = [](const char* name, const std::optional<double>& got,
                   const std::optional<double>& want) {
      SCOPED_TRACE(name);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_NEAR(*got, *want, 1e-9);
      }
    };
// Pairs the same member of both structs and passes its name for the failure trace.
#define BRM_NEAR(m) near(#m, w.m, c.want.m)
    BRM_NEAR(wind_dir);
    BRM_NEAR(wind_speed);
    BRM_NEAR(wind_gust);
    BRM_NEAR(temp_c);
    BRM_NEAR(rain_1h);
    BRM_NEAR(rain_24h);
    BRM_NEAR(rain_mid);
    BRM_NEAR(humidity);
    BRM_NEAR(pressure_hp);
#undef BRM_NEAR
    EXPECT_EQ(p.comment, c.comment);
  }
}

TEST(WeatherTest, AfterPosition) {
  Packet p = MustParse(
      "N0CALL>APRS:@092345z4903.50N/07201.75W_220/004g005t077h50 Davis");
  EXPECT_EQ(p.kind, PacketKind::kPosition);
  EXPECT_TRUE(p.has_pos);
  EXPECT_FALSE(p.course.has_value());  // the wind is no course
  ASSERT_TRUE(p.wx.has_value());
  EXPECT_DOUBLE_EQ(*p.wx->wind_dir, 220);
  EXPECT_DOUBLE_EQ(*p.wx->wind_speed, 4 * 0.44704);
  EXPECT_DOUBLE_EQ(*p.wx->temp_c, 25);
  EXPECT_EQ(p.comment, "Davis");

  // Dots in the wind fields, and an "s" field that clears the wind speed.
  Packet dots = MustParse("N0CALL>APRS:!4903.50N/07201.75W_.../...t050");
  EXPECT_FALSE(dots.wx->wind_dir.has_value());
  EXPECT_FALSE(dots.wx->wind_speed.has_value());
  EXPECT_DOUBLE_EQ(*dots.wx->temp_c, 10);
  // "090/010" first sets both wind values; then "s..." has no number and clears the speed, leaving
  // the direction at 90.
  Packet cleared = MustParse("N0CALL>APRS:!4903.50N/07201.75W_090/010s...");
  EXPECT_DOUBLE_EQ(*cleared.wx->wind_dir, 90);
  EXPECT_FALSE(cleared.wx->wind_speed.has_value());

  // The compressed position runs through "sT", so its "s" is no wind speed field and the weather
  // begins at "t077".
  Packet compressed = MustParse("N0CALL>APRS:=/5L!!<*e7_ sTt077");
  ASSERT_TRUE(compressed.wx.has_value());
  EXPECT_DOUBLE_EQ(*compressed.wx->temp_c, 25);
}

TEST(WeatherTest, Json) {
  Weather w;
  // Zero is a real reading and must be printed, unlike an absent member, which gets no key.
  w.wind_dir = 0;
  w.pressure_hp = 990.5;
  EXPECT_EQ(json::Dump(WeatherJson(w)),
            R"({"wind_dir_deg":0,"pressure_hpa":990.5})");
  EXPECT_EQ(json::Dump(WeatherJson(Weather{})), "{}");
  // Filled by position, so this depends on the order of Weather's members; nine different values
  // expose any two keys that are swapped.
  Weather all{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(
      json::Dump(WeatherJson(all)),
      R"({"wind_dir_deg":1,"wind_speed_ms":2,"wind_gust_ms":3,"temp_c":4,)"
      R"("rain_1h_mm":5,"rain_24h_mm":6,"rain_midnight_mm":7,"humidity_pct":8,)"
      R"("pressure_hpa":9})");
}

}  // namespace
}  // namespace brm::aprs
