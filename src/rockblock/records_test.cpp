/*
 * Compares the records' JSON with exact expected text, which pins the member order and which
 * members are left out, and runs ParseSettings over accepted and rejected documents. The settings
 * are also written and read back to show that the two directions agree.
 */
#include "rockblock/records.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace brm::rockblock {
namespace {

TEST(SettingsJsonTest, WritesTheFileFormAndReadsItBack) {
  Settings s{"/dev/ttyUSB0", "1234567", {{"Base", "7654321"}}};
  // The indented form is compared byte for byte, so reordering the assignments in SettingsJson
  // fails here.
  const std::string text = json::DumpIndent(SettingsJson(s));
  EXPECT_EQ(text,
            "{\n"
            "  \"device\": \"/dev/ttyUSB0\",\n"
            "  \"own_serial\": \"1234567\",\n"
            "  \"contacts\": [\n"
            "    {\n"
            "      \"name\": \"Base\",\n"
            "      \"serial\": \"7654321\"\n"
            "    }\n"
            "  ]\n"
            "}");
  Result<Settings> back = ParseSettings(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
  // Default settings drop both texts but keep the empty contact list.
  EXPECT_EQ(json::Dump(SettingsJson(Settings{})), "{\"contacts\":[]}");
}

// The accepted rows cover names in other letter case, unknown members, and null as the document, a
// member or a list item. The rejected ones cover a wrong type at each level, from the document
// down to a contact's serial, and JSON that is cut off.
TEST(SettingsJsonTest, ReadsWithTheSystemsConventions) {
  struct Case {
    const char* text;
    bool ok;
    Settings want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"DEVICE": "COM3", "Own_Serial": "1", "extra": [1, {}],
                "Contacts": [{"NAME": "a", "Serial": "2", "x": 1}, null]})",
            true,
            {"COM3", "1", {{"a", "2"}, {"", ""}}}},
           {"null", true, {}},
           {R"({"device": null, "contacts": null})", true, {}},
           {R"({"device": 5})", false, {}},
           {R"({"contacts": {"name": "a"}})", false, {}},
           {R"({"contacts": ["a"]})", false, {}},
           {R"({"contacts": [{"serial": 1234567}]})", false, {}},
           {"[]", false, {}},
           {"{\"device\": \"COM3\"", false, {}},
       }) {
    Result<Settings> s = ParseSettings(c.text);
    ASSERT_EQ(s.ok(), c.ok) << c.text;
    // For rejected rows the want field is only a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(*s, c.want) << c.text;
    }
  }
}

TEST(RecordJsonTest, EmptyMembersAreLeftOutWhereTheyMayBe) {
  // An incoming message with no peer, name, state, cost or credits: those members must vanish,
  // while "out" is written even though it is false.
  Msg in;
  in.id = "m2";
  in.text = "hi";
  in.parts = 1;
  in.time = Time::FromUnix(0);
  EXPECT_EQ(json::Dump(MsgJson(in)),
            R"({"id":"m2","out":false,"text":"hi","parts":1,)"
            R"("time":"1970-01-01T00:00:00Z"})");
  Msg out{"m1", true,        "7654321", "Base",           "a<b", "sent 1/2", 2,
          8,    "8 credits", true,      Time::FromUnix(1)};
  EXPECT_EQ(json::Dump(MsgJson(out)),
            R"({"id":"m1","out":true,"peer":"7654321","name":"Base",)"
            R"("text":"a\u003cb","state":"sent 1/2","parts":2,"credits":8,)"
            R"("cost":"8 credits","incomplete":true,)"
            R"("time":"1970-01-01T00:00:01Z"})");
  // Only the name is empty, and only it may be missing from the output.
  EXPECT_EQ(json::Dump(QuoteJson(Quote{"7654321", "", 10, 1, 1, "1 credit"})),
            R"({"to":"7654321","bytes":10,"parts":1,"credits":1,)"
            R"("cost":"1 credit"})");
  // Both counters are 0 here and must still be written, as must the empty contact list.
  HubStatus st;
  st.state = "disconnected";
  EXPECT_EQ(json::Dump(HubStatusJson(st)),
            R"({"state":"disconnected","contacts":[],"sessions":0,)"
            R"("bad_frames":0})");
  // Replaces the whole status, so nothing from the case above carries over.
  st = HubStatus{"connected", "COM3",    "RockBLOCK unplugged",
                 "sending",   "1234567", {{"A", "7654321"}},
                 4,           1};
  EXPECT_EQ(json::Dump(HubStatusJson(st)),
            R"({"state":"connected","device":"COM3",)"
            R"("error":"RockBLOCK unplugged","busy":"sending",)"
            R"("own_serial":"1234567",)"
            R"("contacts":[{"name":"A","serial":"7654321"}],"sessions":4,)"
            R"("bad_frames":1})");
}

}  // namespace
}  // namespace brm::rockblock
