/*
 * Checks the exact JSON text of the mesh records and that a stored message survives a round trip.
 * The expected times depend on the process's zone, so tests that spell them out use the
 * MeshZoneTest fixture and set a zone first. The round-trip test compares instants, not text, and
 * therefore runs in whatever zone is set.
 */
#include "mesh/records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "base/json.h"

namespace brm::mesh {
namespace {

// Sets the process's time zone for one test and puts the old one back.
class MeshZoneTest : public ::testing::Test {
 protected:
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library takes up a changed TZ for certain only after tzset.
    tzset();
  }
  void TearDown() override {
    // A variable that was not set is removed again, since an empty TZ is not the same as none.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Runs while the fixture is constructed, before the test body can call SetZone. The value is
  // copied because setenv may invalidate the pointer that getenv gave.
  std::optional<std::string> old_ = [] {
    const char* tz = getenv("TZ");
    return tz ? std::optional<std::string>(tz) : std::nullopt;
  }();
};

TEST_F(MeshZoneTest, TimesCarryTheLocalOffset) {
  // POSIX zone strings count hours west of UTC as positive, hence the minus sign for the eastern
  // zone below.
  SetZone("UTC0");
  EXPECT_EQ(TimeText(Time::FromUnix(1714564800)), "2024-05-01T12:00:00Z");
  SetZone("XYZ-2:30");  // two and a half hours east of UTC
  EXPECT_EQ(TimeText(Time::FromUnix(0)), "1970-01-01T02:30:00+02:30");
  EXPECT_EQ(TimeText(Time::FromUnixNanos(1714564800250000000)),
            "2024-05-01T14:30:00.25+02:30");
  SetZone("ABC5");  // five hours west
  EXPECT_EQ(TimeText(Time::FromUnix(1714564800)), "2024-05-01T07:00:00-05:00");
  // The zero time is the same everywhere.
  EXPECT_EQ(TimeText(Time()), "0001-01-01T00:00:00Z");
  // The text reads back as the same instant.
  Time t = Time::FromUnixNanos(1714564800123456789);
  // The zone is still five hours west here, so this also covers parsing an offset and all nine
  // digits of the fraction.
  EXPECT_EQ(*Time::ParseRFC3339(TimeText(t)), t);
}

TEST_F(MeshZoneTest, AnswerForms) {
  SetZone("UTC0");
  Message m;
  m.id = "00112233445566ff";
  m.conv = "ch:0";
  m.text = "<hi>";
  m.time = Time::FromUnix(1700000000);
  // Set so that the answer form has a code to leave out; the stored form below must show the same
  // 9.
  m.ack = 9;
  EXPECT_EQ(json::Dump(MessageJson(m)),
            R"({"id":"00112233445566ff","conv":"ch:0","out":false,)"
            R"("text":"\u003chi\u003e","time":"2023-11-14T22:13:20Z"})");
  m.out = true;
  m.from = "Base Camp";
  m.status = "sent";
  m.snr = -2.5;
  EXPECT_EQ(json::Dump(StoredMessageJson(m)),
            R"({"id":"00112233445566ff","conv":"ch:0","out":true,)"
            R"("from":"Base Camp","text":"\u003chi\u003e",)"
            R"("time":"2023-11-14T22:13:20Z","status":"sent","snr":-2.5,)"
            R"("ack":9})");

  State s;
  // In a fresh state the empty error, identity and device vanish, but the found list stays as an
  // empty array.
  EXPECT_EQ(json::Dump(StateJson(s)),
            R"({"connected":false,"connecting":false,"scanning":false,)"
            R"("found":[]})");
  s.connected = true;
  s.error = "gone";
  s.self = SelfInfo{"Base", "ab"};
  s.device = "T-Echo";
  s.found.push_back({"id1", "", -70, Time::FromUnix(1)});
  EXPECT_EQ(json::Dump(StateJson(s)),
            R"({"connected":true,"connecting":false,"scanning":false,)"
            R"("error":"gone","self":{"name":"Base","key":"ab"},)"
            R"("device":"T-Echo","found":[{"id":"id1","name":"",)"
            R"("rssi":-70,"seen":"1970-01-01T00:00:01Z"}]})");

  Conversation c;
  c.id = "c:a1a1a1a1a1a1";
  c.name = "Alice";
  // An unknown path is written as -1, not left out the way the empty last text is.
  c.hops = -1;
  EXPECT_EQ(json::Dump(ConversationJson(c)),
            R"({"id":"c:a1a1a1a1a1a1","name":"Alice","channel":false,)"
            R"("time":"0001-01-01T00:00:00Z","unread":0,"hops":-1})");
}

TEST(MeshStoredMessageTest, ReadsBackWhatItWrote) {
  Message m;
  m.id = "0123456789abcdef";
  m.conv = "c:a1a1a1a1a1a1";
  m.out = true;
  m.from = "Base";
  m.text = "hi";
  m.time = Time::FromUnixNanos(1700000000500000000);
  m.status = "delivered";
  m.snr = 1.75;
  m.ack = 4000000000u;  // above the signed 32-bit range
  Message back = StoredMessageFromJson(StoredMessageJson(m));
  EXPECT_EQ(back.id, m.id);
  EXPECT_EQ(back.conv, m.conv);
  EXPECT_EQ(back.out, m.out);
  EXPECT_EQ(back.from, m.from);
  EXPECT_EQ(back.text, m.text);
  EXPECT_EQ(back.time, m.time);
  EXPECT_EQ(back.status, m.status);
  EXPECT_EQ(back.snr, m.snr);
  EXPECT_EQ(back.ack, m.ack);

  // Names in any case; a damaged member costs only itself.
  Result<json::Value> odd = json::Parse(
      R"({"ID":"x","Conv":"ch:1","text":7,"time":"yesterday","ack":-1})");
  // Stops the test here on a parse failure, as the next line dereferences the result.
  ASSERT_TRUE(odd.ok());
  Message partial = StoredMessageFromJson(*odd);
  EXPECT_EQ(partial.id, "x");
  EXPECT_EQ(partial.conv, "ch:1");
  EXPECT_EQ(partial.text, "");
  EXPECT_TRUE(partial.time.IsZero());
  EXPECT_EQ(partial.ack, 0u);
}

}  // namespace
}  // namespace brm::mesh
