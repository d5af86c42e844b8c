/*
 * Drives the hub from outside through its public methods and checks what it reports back, with a
 * hand-moved clock and a recording link in place of a TNC. Input arrives as settings files, KISS
 * bytes, monitor lines or link events that the test itself calls. Results are read from Status,
 * Stations, GeoJSON and the saved aprs.json. Calling Make again in a test stands for a program
 * restart: settings must come back from the file, while counters and stations start empty. The
 * tests call neither Step nor Run, so sending is not exercised here.
 */
#include "aprs/hub.h"

#include <gtest/gtest.h>

#include <thread>

#include "aprs/errors.h"
#include "aprs/testing/hub_fixture.h"

namespace brm::aprs {
namespace {

using namespace std::string_literals;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::KissFrameOf;

class HubTest : public testing::HubFixture {
 protected:
  // Gives each test a hub before its body runs. A test that needs a settings file at start writes
  // it and calls Make again, since the file is read in the constructor.
  void SetUp() override { Make(); }
};

TEST_F(HubTest, StatusWithoutSettingsFile) {
  // Compares the whole dump, so member order and omissions count too: error, device and tcp_host
  // are left out while empty, whereas an unset position appears as null. The year 1 date is the
  // zero time of a licence that was not confirmed.
  EXPECT_EQ(json::Dump(ToJson(hub_->Status())),
            R"({"state":"disconnected","scanning":false,"found":[],)"
            R"("counters":{},"ignored":{},"my_position":null,)"
            R"("max_age_min":60,"path":["WIDE1-1","WIDE2-1"],)"
            R"("sat_mode":false,"beacon_min":0,"tx":{"policy":true,)"
            R"("callsign":"","ssid":0,"confirmed":false,)"
            R"("date":"0001-01-01T00:00:00Z","open":false}})");
  EXPECT_FALSE(Exists(dir_.File("aprs.json")));  // loading writes nothing
}

// Mending works per value: with max_age_min 1440 and beacon_min 5, the 1440 stays and just the
// beacon falls back to 0. A decode failure instead discards the good values beside the bad one.
// Loading is also looser than ChangeSettings, as a beacon of 5000 is kept here but 2000 is refused
// there.
TEST_F(HubTest, LoadingSettingsMendsOutOfRangeValues) {
  struct Case {
    const char* file;
    int64_t max_age;
    int64_t beacon;
    bool has_pos;
    std::vector<std::string> path;
  };
  const std::vector<std::string> kDefault = {"WIDE1-1", "WIDE2-1"};
  // A null path means none was chosen and gives the default, but an empty list is a real choice of
  // no digipeaters. Latitude 0 with longitude 0 counts as no position even when has_pos is true.
  // Member names match in any letter case, and unknown members are ignored.
  const Case cases[] = {
      {R"({"max_age_min": 5})", 60, 0, false, kDefault},
      {R"({"max_age_min": 1441})", 60, 0, false, kDefault},
      {R"({"max_age_min": 1440, "beacon_min": 5})", 1440, 0, false, kDefault},
      {R"({"beacon_min": 5000})", 60, 5000, false, kDefault},
      {R"({"beacon_min": -3})", 60, 0, false, kDefault},
      {R"({"has_pos": true, "lat": 0, "lon": 0})", 60, 0, false, kDefault},
      {R"({"has_pos": true, "lat": 49.05, "lon": -72.03})", 60, 0, true,
       kDefault},
      {R"({"path": []})", 60, 0, false, {}},
      {R"({"path": null})", 60, 0, false, kDefault},
      {R"({"path": ["WIDE2-2"], "sat_mode": true})", 60, 0, false, {"ARISS"}},
      {R"({"MAX_AGE_MIN": 120, "Path": ["WIDE2-2"], "extra": 1})",
       120,
       0,
       false,
       {"WIDE2-2"}},
      // A member of the wrong type fails the decode: defaults throughout.
      {R"({"max_age_min": "120", "beacon_min": 30})", 60, 0, false, kDefault},
      {R"({"beacon_min": 30, "licensed_at": "yesterday"})", 60, 0, false,
       kDefault},
      {"not json", 60, 0, false, kDefault},
  };
  for (const Case& c : cases) {
    WriteSettings(c.file);
    Make();
    aprs::Status s = hub_->Status();
    EXPECT_EQ(s.max_age_min, c.max_age) << c.file;
    EXPECT_EQ(s.beacon_min, c.beacon) << c.file;
    EXPECT_EQ(s.position.has_value(), c.has_pos) << c.file;
    EXPECT_EQ(hub_->Position().set, c.has_pos) << c.file;
    EXPECT_EQ(s.path, c.path) << c.file;
  }
}

TEST_F(HubTest, LoadingRestoresTheGateUnchecked) {
  WriteSettings(R"({"callsign": "N0CALL", "ssid": 0, "licensed": true})");
  Make();
  GateState tx = hub_->Status().tx;
  EXPECT_EQ(tx.callsign, "N0CALL");
  EXPECT_TRUE(tx.confirmed);
  // The placeholder callsign survives loading together with its confirmation, yet the gate stays
  // shut: whether it is open is worked out from the stored values, not read from the file.
  EXPECT_FALSE(tx.open);

  WriteSettings(R"({"callsign": "K1ABC", "ssid": 7, "licensed": true,)"
                R"( "licensed_at": "2024-01-02T03:04:05Z"})");
  Make();
  tx = hub_->Status().tx;
  EXPECT_TRUE(tx.open);
  EXPECT_EQ(tx.date.RFC3339(), "2024-01-02T03:04:05Z");
  // The same file on a hub without the sending permission: a confirmed licence alone does not open
  // the gate.
  Make(/*tx_permitted=*/false);
  EXPECT_FALSE(hub_->Status().tx.open);
  EXPECT_FALSE(hub_->Status().tx.policy);
}

// All the cases run against one hub, so the checks after the loop show that none of the refusals
// left a partial change or wrote a file.
TEST_F(HubTest, ChangeSettingsRefusals) {
  struct Case {
    SettingsChange change;
    const char* error;
  };
  auto path = [](std::vector<std::string> p) {
    SettingsChange c;
    c.path = std::move(p);
    return c;
  };
  std::vector<Case> cases;
  cases.push_back(
      {testing::Change().Lat(10.0), "Give both latitude and longitude."});
  cases.push_back(
      {testing::Change().Lon(10.0), "Give both latitude and longitude."});
  cases.push_back(
      {testing::Change().Lat(91.0).Lon(0.0), "That position is out of range."});
  cases.push_back(
      {testing::Change().Lat(0.0).Lon(0.0), "That position is out of range."});
  cases.push_back({testing::Change().Lat(10.0).Lon(180.5),
                   "That position is out of range."});
  // NaN compares false with both limits, so a check that just looks for values below or above the
  // range would let it through.
  cases.push_back({testing::Change().Lat(std::nan("")).Lon(1.0),
                   "That position is out of range."});
  cases.push_back(
      {testing::Change().MaxAgeMin(9), "The age limit is 10 to 1440 minutes."});
  cases.push_back({testing::Change().MaxAgeMin(1441),
                   "The age limit is 10 to 1440 minutes."});
  cases.push_back({testing::Change().BeaconMin(5),
                   "A timed beacon is every 10 minutes or more."});
  cases.push_back({testing::Change().BeaconMin(2000),
                   "A timed beacon is every 10 minutes or more."});
  cases.push_back({path({"WIDE1-1", "WIDE2-1", "WIDE3-3"}),
                   "A path has at most 2 entries."});
  // The message shows the entry in upper case, so entries are normalized before they are checked.
  // The used mark belongs to received paths and is refused in a configured one.
  cases.push_back({path({"wide2-1*"}), "Bad path entry: WIDE2-1*"});
  // An AX.25 SSID has four bits, so 15 is the highest.
  cases.push_back({path({"WIDE2-16"}), "Bad path entry: WIDE2-16"});
  cases.push_back({testing::Change().TCPHost("   "),
                   "Give the TNC as host:port, such as 127.0.0.1:8001."});
  cases.push_back({testing::Change().TCPHost("8.8.8.8:8001"),
                   "Brindlemarsh talks to a TNC on this computer or your own "
                   "network only."});
  for (const Case& c : cases) {
    Result<void> r = hub_->ChangeSettings(c.change);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_TRUE(IsInputError(r.error()));
    EXPECT_EQ(r.error().text(), c.error);
  }
  aprs::Status s = hub_->Status();
  EXPECT_EQ(s.max_age_min, 60);
  EXPECT_FALSE(s.position);
  EXPECT_EQ(s.path, (std::vector<std::string>{"WIDE1-1", "WIDE2-1"}));
  EXPECT_FALSE(Exists(dir_.File("aprs.json")));
}

TEST_F(HubTest, ChangeSettingsAppliesSavesAndLoadsBack) {
  SettingsChange c;
  c.lat = 49.05;
  c.lon = -72.03;
  c.max_age_min = 120;
  // The spaces and lower case here, and the spaces around the host below, must be gone after the
  // reload.
  c.path = std::vector<std::string>{" wide2-2 "};
  c.beacon_min = 30;
  c.tcp_host = " 192.168.1.5:8001 ";
  ASSERT_TRUE(hub_->ChangeSettings(c).ok());
  Make();  // a new start on the same folder
  aprs::Status s = hub_->Status();
  ASSERT_TRUE(s.position);
  EXPECT_EQ(s.position->lat, 49.05);
  EXPECT_EQ(s.position->lon, -72.03);
  EXPECT_EQ(s.max_age_min, 120);
  EXPECT_EQ(s.path, std::vector<std::string>{"WIDE2-2"});
  EXPECT_EQ(s.beacon_min, 30);
  EXPECT_EQ(s.tcp_host, "192.168.1.5:8001");

  // Clearing and setting in one change ends with the new position; an empty
  // path means no digipeaters; an empty host clears it; 0 stops the beacon.
  SettingsChange d;
  d.clear_position = true;
  d.lat = 1.5;
  d.lon = 2.5;
  d.path = std::vector<std::string>{};
  d.tcp_host = "";
  d.beacon_min = 0;
  // Satellite mode replaces the path in use with ARISS but leaves the stored one alone. That is
  // why switching it off again below brings back the empty list saved in this same change, not the
  // default.
  d.sat_mode = true;
  ASSERT_TRUE(hub_->ChangeSettings(d).ok());
  EXPECT_EQ(hub_->Position().lat, 1.5);
  EXPECT_EQ(hub_->Status().path, std::vector<std::string>{"ARISS"});
  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().SatMode(false)).ok());
  Make();
  s = hub_->Status();
  EXPECT_EQ(s.path, std::vector<std::string>{});
  EXPECT_EQ(s.tcp_host, "");
  EXPECT_EQ(s.beacon_min, 0);
  EXPECT_EQ(hub_->Position().lon, 2.5);

  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().ClearPosition()).ok());
  EXPECT_FALSE(hub_->Position().set);
  // Clearing zeroes the coordinates as well as the flag, so no old position lingers in memory or
  // in the file.
  EXPECT_EQ(hub_->Position().lat, 0);
}

TEST_F(HubTest, SettingsFileHoldsTheGateAndIndentedJSON) {
  // Moves the clock off its starting second, so that licensed_at ending in 12:00:05 proves the
  // stamp was taken from the hub clock at the time of SetGate.
  clock_.Advance(seconds(5));
  ASSERT_TRUE(hub_->SetGate("k1abc", 7, true).ok());
  // The path is null because none was chosen; writing the default out would turn it into a choice
  // on the next load. The device and the TNC host are left out while empty.
  EXPECT_EQ(SettingsFile(), R"({
  "has_pos": false,
  "lat": 0,
  "lon": 0,
  "max_age_min": 60,
  "path": null,
  "sat_mode": false,
  "beacon_min": 0,
  "callsign": "K1ABC",
  "ssid": 7,
  "licensed": true,
  "licensed_at": "2024-05-01T12:00:05Z"
})");
  // A refused gate change saves nothing; clearing saves an empty callsign.
  EXPECT_FALSE(hub_->SetGate("K1ABC", 16, true).ok());
  EXPECT_NE(SettingsFile().find("\"ssid\": 7"), std::string::npos);
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());
  EXPECT_NE(SettingsFile().find(R"("callsign": "",)"), std::string::npos);
  // Clearing the callsign resets the licence date too, so an old confirmation cannot carry over to
  // another callsign.
  EXPECT_NE(SettingsFile().find(R"("licensed_at": "0001-01-01T00:00:00Z")"),
            std::string::npos);
  EXPECT_FALSE(hub_->Status().tx.open);
}

// Saves from many threads at once: the file always ends with the state in
// memory, never with an older copy written last.
TEST_F(HubTest, ConcurrentSavesEndWithTheNewestState) {
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([this, i, round] {
        SettingsChange c;
        // Gives 10 to 89 over the ten rounds, each value once and all within the accepted range.
        // With no repeats, a stale file cannot match the value in memory by chance.
        c.max_age_min = 10 + round * 8 + i;
        ASSERT_TRUE(hub_->ChangeSettings(c).ok());
      });
    }
    for (std::thread& t : threads) t.join();
    // Which thread wins is left open. The test just needs the file, read back by a new hub, to
    // agree with what the old hub held after the joins.
    int64_t in_memory = hub_->Status().max_age_min;
    Make();
    ASSERT_EQ(hub_->Status().max_age_min, in_memory) << "round " << round;
  }
}

// The stream holds one sample of each outcome. Five bodies reach the AX.25 parser and count as
// frames: good, telemetry, bad position, not UI and too short. The command frame and the bad
// escape are stopped in the KISS decoder, so they have their own counters and do not add to
// frames.
TEST_F(HubTest, ReceivePathCountsEveryDrop) {
  std::string good = KissFrameOf("W1AW>APRS:!4903.50N/07201.75W-");
  std::string telemetry = KissFrameOf("W1AW>APRS:T#005,199,000,255,073,123,01");
  std::string bad_position = KissFrameOf("W1AW>APRS:!");
  std::string not_ui = good;
  // The index skips the frame end and the KISS command byte, then two addresses of 7 bytes.
  not_ui[2 + 14] = '\x13';  // the control byte after two address fields
  // The leading noise comes before the first frame end, so it is skipped without being counted.
  // The s suffix is needed because the literals contain zero bytes, where a plain C string would
  // end.
  std::string stream = "noise" + good + telemetry + bad_position + not_ui +
                       "\xC0\x00\x01\x02\xC0"s +  // too short for AX.25
                       "\xC0\x01xyz\xC0"s +       // a KISS command frame
                       "\xC0\x00\xDB\x41\xC0"s;   // a bad escape
  // Chunks of every size reach the same result.
  for (size_t chunk : {size_t{1}, size_t{3}, stream.size()}) {
    Make();
    for (size_t i = 0; i < stream.size(); i += chunk) {
      hub_->Bytes(std::string_view(stream).substr(i, chunk));
    }
    aprs::Status s = hub_->Status();
    std::map<std::string, int64_t> want = {
        {"frames", 5},         {"packets", 1},  {"bad_position", 1},
        {"not_ui", 1},         {"ax25_bad", 1}, {"kiss_other", 1},
        {"kiss_bad_escape", 1}};
    EXPECT_EQ(s.counters, want) << "chunk " << chunk;
    // Telemetry is a valid packet of a type the hub does not use, so it is tallied under its type
    // character and not in packets.
    EXPECT_EQ(s.ignored, (std::map<std::string, int64_t>{{"T", 1}}));
  }
  // A monitor line counts its packet but no frame.
  hub_->Feed("W1AW>APRS:>On the air");
  EXPECT_EQ(hub_->Status().counters["packets"], 2);
  EXPECT_EQ(hub_->Status().counters["frames"], 5);
}

TEST_F(HubTest, StationsFollowTheirPackets) {
  hub_->Bytes(KissFrameOf("W1AW-9>APRS,WIDE1-1*:!4903.50N/07201.75W>"));
  clock_.Advance(seconds(10));
  // The position moves from 49 degrees 3.5 minutes to 49 degrees 4 minutes, which is 49.0667. The
  // altitude is in feet: 1234 x 0.3048 = 376.1232 m. This frame has no digipeaters, so it must
  // also wipe the path of the first.
  hub_->Bytes(
      KissFrameOf("W1AW-9>APRS:!4904.00N/07202.00W>088/036/A=001234 moving"));
  hub_->Feed("K2XYZ>APRS:>Monitoring");
  // An object name is padded to nine characters, and the padding is not part of the key. The
  // asterisk after it marks the object as live. The sender is kept in the object's from field and
  // gets no entry of its own.
  hub_->Feed("N0OBJ>APRS:;LEADER   *092345z4903.50N/07201.75W>088/036");
  hub_->Feed("N0OBJ>APRS:)AID #2!4903.50N/07201.75WA");
  std::vector<Station> list = hub_->Stations();
  ASSERT_EQ(list.size(), 3u + 1u);  // W1AW-9, K2XYZ, two objects; no N0OBJ

  const Station* w = testing::FindStation(list, "W1AW-9");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->kind, StationKind::kStation);
  EXPECT_EQ(w->count, 2);
  EXPECT_EQ(w->heard, clock_.Now().wall);
  EXPECT_NEAR(w->lat, 49.0667, 1e-3);
  EXPECT_EQ(w->course, 88);
  EXPECT_NEAR(*w->alt_m, 376.1232, 1e-6);
  EXPECT_EQ(w->comment, "moving");
  EXPECT_TRUE(w->path.empty());  // the path of the last frame

  const Station* k = testing::FindStation(list, "K2XYZ");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->status, "Monitoring");
  EXPECT_FALSE(k->has_pos);

  const Station* obj = testing::FindStation(list, "LEADER");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->kind, StationKind::kObject);
  EXPECT_EQ(obj->from, "N0OBJ");
  EXPECT_TRUE(obj->has_pos);
  EXPECT_EQ(testing::FindStation(list, "N0OBJ"), nullptr);
  const Station* item = testing::FindStation(list, "AID #2");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->kind, StationKind::kItem);

  // An underscore in place of the asterisk kills the object, which removes it at once without
  // waiting for the sweep.
  hub_->Feed("N0OBJ>APRS:;LEADER   _092345z4903.50N/07201.75W>");
  EXPECT_EQ(testing::FindStation(hub_->Stations(), "LEADER"), nullptr);
  hub_->ClearStations();
  EXPECT_TRUE(hub_->Stations().empty());
}

// The mark needs a satellite digipeater that has really repeated the packet, shown by the
// asterisk; a mere request for ARISS does not count. Once set, it survives a later packet heard
// directly, as W1AW shows.
TEST_F(HubTest, HeardThroughASatelliteStaysMarked) {
  hub_->Feed("W1AW>APRS,ARISS*:>via space");
  hub_->Feed("W1AW>APRS:>direct");
  hub_->Feed("K2XYZ>APRS,RS0ISS-4*,WIDE2-1:>via space");
  hub_->Feed("N3ABC>APRS,ARISS:>not yet repeated");
  std::vector<Station> list = hub_->Stations();
  EXPECT_TRUE(testing::FindStation(list, "W1AW")->via_sat);
  EXPECT_TRUE(testing::FindStation(list, "K2XYZ")->via_sat);
  EXPECT_FALSE(testing::FindStation(list, "N3ABC")->via_sat);
}

TEST_F(HubTest, FullTableEvictsTheLeastRecentlyHeard) {
  for (int i = 0; i < static_cast<int>(kMaxStations); ++i) {
    hub_->Feed("S" + std::to_string(i) + ">APRS:>x");
    // Gives the stations distinct times, so the oldest is well defined. The whole fill spans 2
    // seconds, far below the age limit, so a missing station can only be due to the full table.
    clock_.Advance(std::chrono::milliseconds(1));
  }
  hub_->Feed("S0>APRS:>heard again");  // now S1 is the oldest
  hub_->Feed("NEW1>APRS:>x");
  std::vector<Station> list = hub_->Stations();
  EXPECT_EQ(list.size(), kMaxStations);
  EXPECT_NE(testing::FindStation(list, "S0"), nullptr);
  EXPECT_EQ(testing::FindStation(list, "S1"), nullptr);
  EXPECT_NE(testing::FindStation(list, "NEW1"), nullptr);
}

// Both limits are inclusive. With the default of 60 minutes, OLD is fresh at 29:59, stale at
// exactly 30:00 and gone at exactly 60:00. NEW is then 30:01 old and remains.
TEST_F(HubTest, SweepRemovesAtTheAgeLimitAndMarksStaleAtHalf) {
  hub_->Feed("OLD>APRS:>x");
  clock_.Advance(minutes(30) - seconds(1));
  hub_->Feed("NEW>APRS:>x");
  EXPECT_FALSE(testing::FindStation(hub_->Stations(), "OLD")->stale);
  clock_.Advance(seconds(1));
  std::vector<Station> list = hub_->Stations();
  EXPECT_TRUE(testing::FindStation(list, "OLD")->stale);
  EXPECT_FALSE(testing::FindStation(list, "NEW")->stale);
  clock_.Advance(minutes(30));
  list = hub_->Stations();
  EXPECT_EQ(testing::FindStation(list, "OLD"), nullptr);
  EXPECT_NE(testing::FindStation(list, "NEW"), nullptr);
}

// A wall clock set back does not make heard stations young again or old:
// ages follow the steady clock.
TEST_F(HubTest, AgesIgnoreAWallClockStep) {
  hub_->Feed("W1AW>APRS:>x");
  // Moves the wall clock alone. Ages taken from it would turn negative, and the station would
  // outlive the 60 minutes of steady time that pass below.
  clock_.StepWall(-std::chrono::hours(24 * 365));
  clock_.Advance(minutes(59));
  EXPECT_NE(testing::FindStation(hub_->Stations(), "W1AW"), nullptr);
  clock_.Advance(minutes(1));
  EXPECT_EQ(testing::FindStation(hub_->Stations(), "W1AW"), nullptr);
}

// FAR is one degree east of the own position and EAST half a degree, and FAR is heard first, so
// the expected order can come from distance but not from arrival. Stations without a position
// follow, newest first, with ties settled by id to keep the list stable.
TEST_F(HubTest, StationsNearestFirstThenNewestFirst) {
  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().Lat(10.0).Lon(20.0)).ok());
  hub_->Feed("FAR>APRS:!1000.00N/02100.00E-");
  clock_.Advance(seconds(1));
  hub_->Feed("EAST>APRS:!1000.00N/02030.00E-");
  clock_.Advance(seconds(1));
  hub_->Feed("NOPOS1>APRS:>x");
  clock_.Advance(seconds(1));
  hub_->Feed("NOPOS2>APRS:>x");
  hub_->Feed("NOPOS0>APRS:>x");  // same time as NOPOS2: by id
  std::vector<Station> list = hub_->Stations();
  std::vector<std::string> ids;
  for (const Station& s : list) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"EAST", "FAR", "NOPOS0", "NOPOS2",
                                           "NOPOS1"}));
  EXPECT_EQ(list[0].compass, "E");
  EXPECT_NEAR(*list[0].bearing_deg, 90, 0.1);
  EXPECT_NEAR(*list[0].distance_km, 54.8, 0.2);
  EXPECT_FALSE(list[2].distance_km);
  EXPECT_EQ(list[2].compass, "");

  json::Value geo = hub_->GeoJSON();
  // GeoJSON puts longitude before latitude, hence 20.5 and then 10. Stations without a position
  // are left out, so two of the five become features.
  EXPECT_EQ(json::Dump(geo["features"][0]),
            R"({"type":"Feature","geometry":{"type":"Point","coordinates":)"
            R"([20.5,10]},"properties":{"id":"EAST","kind":"station",)"
            R"("symbol":"/-","stale":false,"via_sat":false}})");
  EXPECT_EQ(geo["features"].size(), 2u);
  EXPECT_EQ(geo["type"], "FeatureCollection");
}

TEST_F(HubTest, ConnectDisconnectAndReconnect) {
  Result<void> r = hub_->Connect("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "No TNC chosen.");
  EXPECT_TRUE(IsInputError(r.error()));
  // A missing choice is refused before the link is called, and unlike a refusal by the link it is
  // not kept as the status error.
  EXPECT_EQ(hub_->Status().state, LinkState::kDisconnected);
  EXPECT_EQ(hub_->Status().error, "");
  EXPECT_TRUE(link_->connects().empty());

  ASSERT_TRUE(hub_->Connect("127.0.0.1:8001").ok());
  EXPECT_EQ(hub_->Status().state, LinkState::kConnecting);
  EXPECT_EQ(hub_->Status().device, "127.0.0.1:8001");
  EXPECT_NE(SettingsFile().find(R"("device": "127.0.0.1:8001")"),
            std::string::npos);
  ASSERT_TRUE(hub_->Reconnect().ok());  // while connecting: nothing
  EXPECT_EQ(link_->connects().size(), 1u);

  // The test plays the link here: the state leaves connecting when the link reports, not when
  // Connect returns.
  hub_->Connected();
  EXPECT_EQ(hub_->Status().state, LinkState::kConnected);
  hub_->Disconnected("TNC at 127.0.0.1:8001: EOF");
  EXPECT_EQ(hub_->Status().state, LinkState::kDisconnected);
  EXPECT_EQ(hub_->Status().error, "TNC at 127.0.0.1:8001: EOF");
  ASSERT_TRUE(hub_->Reconnect().ok());
  EXPECT_EQ(link_->connects(),
            (std::vector<std::string>{"127.0.0.1:8001", "127.0.0.1:8001"}));
  EXPECT_EQ(hub_->Status().error, "");

  // A refusal is kept as the error; the device stays in memory, unsaved.
  link_->FailConnect(NewInputError("Give the TNC as host:port."));
  r = hub_->Connect("bad");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Give the TNC as host:port.");
  aprs::Status s = hub_->Status();
  EXPECT_EQ(s.state, LinkState::kDisconnected);
  EXPECT_EQ(s.error, "Give the TNC as host:port.");
  EXPECT_EQ(s.device, "bad");
  // The file still names the last device the link accepted, so a restart would go back to that one
  // and not to the refused entry.
  EXPECT_NE(SettingsFile().find(R"("device": "127.0.0.1:8001")"),
            std::string::npos);
  // Lifts the refusal, so that the Reconnect below does nothing because no device is saved. The
  // count of 3 is the two accepted calls and the refused one.
  link_->FailConnect(std::nullopt);

  ASSERT_TRUE(hub_->Disconnect().ok());
  EXPECT_EQ(link_->disconnects(), 1);
  EXPECT_EQ(hub_->Status().device, "");
  EXPECT_EQ(SettingsFile().find("device"), std::string::npos);
  ASSERT_TRUE(hub_->Reconnect().ok());
  EXPECT_EQ(link_->connects().size(), 3u);
}

TEST_F(HubTest, ScanAndFoundDevices) {
  // Found before the search starts, so switching the scan on must drop it.
  hub_->Found({"a", "A", -80, Time()});
  ASSERT_TRUE(hub_->Scan(true).ok());
  EXPECT_TRUE(hub_->Status().found.empty());
  EXPECT_TRUE(hub_->Status().scanning);
  hub_->Found({"weak", "Weak", -90, Time()});
  // Reported after the weaker device but expected first, as the list goes by signal strength: -40
  // is stronger than -90. Its own time is kept, while a zero time is replaced by the hub clock.
  hub_->Found({"strong", "Strong", -40, Time::FromUnix(5)});
  aprs::Status s = hub_->Status();
  ASSERT_EQ(s.found.size(), 2u);
  EXPECT_EQ(s.found[0].id, "strong");
  EXPECT_EQ(s.found[0].seen, Time::FromUnix(5));
  EXPECT_EQ(s.found[1].seen, clock_.Now().wall);  // stamped by the hub
  EXPECT_EQ(link_->scans(), std::vector<bool>{true});
  ASSERT_TRUE(hub_->Connect("strong").ok());
  // Choosing a device ends the search in the status without waiting for the link to report.
  EXPECT_FALSE(hub_->Status().scanning);
}

}  // namespace
}  // namespace brm::aprs
