// The APRS and satellite endpoints over a hub with a fake TNC link: the
// status mapping of each refusal, the request reader's two forms, the
// phone-only refusal of a TCP TNC, the passes, and the single-flight
// orbit-data update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>

#include "satpass/orbit_client.h"
#include "satpass/test_tles.h"
#include "server/testing/messaging_fixture.h"

namespace brm::server {
namespace {

using testing::Answer;
using testing::MessagingTest;

// Runs the server on a hub that the test also holds, so a test can act as the radio side through
// hub_ while it asks over HTTP. StartAprs must come first, as the other helpers use hub_.
class AprsApiTest : public MessagingTest {
 protected:
  // A host name that is not empty makes the server behave as if inside a phone application;
  // tx_permitted false makes the hub refuse all sending.
  void StartAprs(bool tx_permitted = true, std::string host = "") {
    hub_ = MakeAprs(tx_permitted);
    App app;
    app.aprs = hub_;
    app.host = std::move(host);
    Start(std::move(app));
  }
  // A failed ASSERT here ends only this helper and not the calling test, which goes on with the
  // failure recorded.
  void SetPosition(double lat, double lon) {
    aprs::SettingsChange c;
    c.lat = lat;
    c.lon = lon;
    ASSERT_TRUE(hub_->ChangeSettings(c).ok());
  }
  void OpenGate() { ASSERT_TRUE(hub_->SetGate("Q0TST", 7, true).ok()); }
  std::shared_ptr<aprs::Hub> hub_;
};

// The ISS set with its epoch at the start of today (UTC), so that the
// passes are worked out from fresh elements.
std::string FreshIss() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char epoch[32];
  // The epoch is a two-digit year and a three-digit day of the year, and tm_yday counts from 0,
  // hence the + 1. For 1 February 2025, tm_year 125 gives 25 and tm_yday 31 gives 032, so the text
  // is 25032.00000000, midnight UTC.
  std::snprintf(epoch, sizeof epoch, "%02d%03d.00000000", tm.tm_year % 100,
                tm.tm_yday + 1);
  return std::string(satpass::testing::kIssName) + "\n" +
         satpass::testing::Line1(25544, epoch) + "\n" +
         satpass::testing::Line2(25544);
}

TEST_F(AprsApiTest, RoutesExistOnlyWithAHub) {
  Start();
  for (const char* target : {"/aprs", "/api/aprs", "/api/aprs/passes"}) {
    Answer a = Get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "404 page not found\n") << target;
  }
}

// Each step removes one obstacle, and the same good message is sent again, so only the hub's state
// can change the status: 403, then 409, and at last 200.
TEST_F(AprsApiTest, SendMapsEachRefusal) {
  StartAprs();
  const std::string good = R"({"to": "Q0TST-7", "text": "hello"})";
  // Gate closed, then open without a TNC, then a bad addressee.
  Answer closed = Post("/api/aprs/messages", good);
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.body, "Enter your callsign to send.\n");
  OpenGate();
  Answer no_tnc = Post("/api/aprs/messages", good);
  EXPECT_EQ(no_tnc.status, 409);
  EXPECT_EQ(no_tnc.body, "No TNC connected.\n");
  // Tells the hub that its link is up; no real TNC is behind it.
  hub_->Connected();
  Answer long_to =
      Post("/api/aprs/messages", R"({"to": "ABCDEFGHIJ", "text": "hi"})");
  // ABCDEFGHIJ has 10 characters, one more than an addressee may have.
  EXPECT_EQ(long_to.status, 400);
  EXPECT_EQ(long_to.body, "The addressee is 1 to 9 characters.\n");

  Answer sent = Post("/api/aprs/messages", good);
  ASSERT_EQ(sent.status, 200) << sent.body;
  const json::Value m = Body(sent);
  EXPECT_EQ(m["state"], "queued");
  EXPECT_EQ(m["to"], "Q0TST-7");
  const std::string id = m["id"].get<std::string>();
  EXPECT_EQ(Send("DELETE", "/api/aprs/messages/nope").status, 404);
  EXPECT_EQ(Send("DELETE", "/api/aprs/messages/" + id).body, "{\"ok\":true}\n");
  // A cancelled message stays in the list with its new state.
  EXPECT_EQ(Body(Get("/api/aprs/messages"))["messages"][0]["state"],
            "cancelled");
}

TEST_F(AprsApiTest, SendingNotPermittedHere) {
  StartAprs(/*tx_permitted=*/false);
  Answer a = Post("/api/aprs/messages", R"({"to": "Q0TST", "text": "x"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Sending is in the desktop app.\n");
  EXPECT_EQ(Post("/api/aprs/beacon").status, 403);
}

TEST_F(AprsApiTest, FieldsFromTheQueryWhenTheBodyIsDropped) {
  StartAprs();
  // Neither a body nor a query gives the field on, which is refused and not read as false.
  EXPECT_EQ(PostQuery("/api/aprs/scan").body, "bad request\n");
  EXPECT_EQ(PostQuery("/api/aprs/gate?callsign=Q0TST&ssid=x").status, 400);
  // With a body present the query string is ignored.
  Answer gate =
      SendJSON("POST", "/api/aprs/gate?callsign=Q0TST&ssid=x",
               R"({"callsign": "Q0TST", "ssid": 9, "licensed": true})");
  ASSERT_EQ(gate.status, 200) << gate.body;
  EXPECT_EQ(Body(gate)["open"], true);
  EXPECT_EQ(Body(gate)["ssid"], 9);

  ASSERT_EQ(PostQuery("/api/aprs/scan?on=1").status, 200);
  ASSERT_EQ(PostQuery("/api/aprs/scan?on=yes").status, 200);
  // The text 1 reads as true and yes as false, without a refusal. Exactly two entries also show
  // that the earlier request without the field never reached the link.
  EXPECT_EQ(aprs_link_->scans(), (std::vector<bool>{true, false}));

  ASSERT_EQ(PostQuery("/api/aprs/settings?lat=49.05&lon=-72.03").status, 200);
  EXPECT_TRUE(hub_->Position().set);
  // An exact comparison holds because the query text and the literal are the same decimal number
  // and so the same double.
  EXPECT_EQ(hub_->Position().lon, -72.03);
}

TEST_F(AprsApiTest, SettingsRefusals) {
  StartAprs();
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // The cases share one hub and run in order; only the last one changes a setting. The text
  // "north" is stopped by the request reader for its type, while the other refusals carry a reason
  // the user can act on.
  const Case cases[] = {
      {R"({"lat": 0, "lon": 0})", 400, "That position is out of range.\n"},
      {R"({"lat": 12})", 400, "Give both latitude and longitude.\n"},
      {R"({"max_age_min": 5})", 400, "The age limit is 10 to 1440 minutes.\n"},
      {R"({"lat": "north"})", 400, "bad request\n"},
      {R"({"tcp_host": "example.com"})", 400,
       "Give the TNC as host:port, such as 127.0.0.1:8001.\n"},
      {R"({"tcp_host": "127.0.0.1:8001"})", 200, "{\"ok\":true}\n"},
  };
  for (const Case& c : cases) {
    Answer a = Post("/api/aprs/settings", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, c.answer) << c.body;
  }
  // A non-finite number in the query never reaches the hub.
  EXPECT_EQ(PostQuery("/api/aprs/settings?lat=nan&lon=1").body,
            "bad request\n");
}

TEST_F(AprsApiTest, TcpTncIsRefusedInsideAnApp) {
  StartAprs(true, "phone.local");
  // Even an empty address is refused, since sending the field at all is what counts.
  Answer a = Post("/api/aprs/settings", R"({"tcp_host": ""})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "A TCP TNC is set in the desktop app.\n");
  // The refusal is for the TCP field alone; other settings still work inside an application.
  EXPECT_EQ(Post("/api/aprs/settings", R"({"max_age_min": 60})").status, 200);
}

TEST_F(AprsApiTest, StationsAndGeoJSON) {
  StartAprs();
  // Set before the station is heard, because distance_km needs an own position to measure from.
  SetPosition(49.0, -72.0);
  // Fed in as if the TNC had received it. Positions are degrees and minutes: 4903.50N is 49 +
  // 3.50/60, about 49.058, and 07201.75W is about -72.029, so the station lies roughly 7 km away.
  hub_->Bytes(aprs::testing::KissFrameOf(
      "Q0TST-9>APRS,WIDE1-1:!4903.50N/07201.75W>Test"));
  const json::Value stations = Body(Get("/api/aprs/stations"))["stations"];
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0]["id"], "Q0TST-9");
  EXPECT_TRUE(stations[0].contains("distance_km"));

  Answer geo = Get("/api/aprs/stations.geojson");
  EXPECT_EQ(geo.headers.Get("Content-Type"), "application/geo+json");
  EXPECT_EQ(geo.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(Body(geo)["features"].size(), 1u);

  EXPECT_EQ(Send("DELETE", "/api/aprs/stations").status, 200);
  EXPECT_EQ(Get("/api/aprs/stations").body, "{\"stations\":[]}\n");
}

// At first both the position and the orbit are missing, so the first answer also fixes which of
// them is asked for first.
TEST_F(AprsApiTest, PassesNeedAPositionAndAnOrbit) {
  StartAprs();
  Answer no_pos = Get("/api/aprs/passes");
  EXPECT_EQ(no_pos.status, 400);
  EXPECT_EQ(no_pos.body, "Set your position first.\n");
  SetPosition(51.5, -0.1);
  Answer no_tle = Get("/api/aprs/passes");
  EXPECT_EQ(no_tle.status, 400);
  EXPECT_EQ(no_tle.body, "Add the satellite's orbit (TLE) first.\n");

  EXPECT_EQ(Post("/api/aprs/satellites", R"({"tle": "not an orbit"})").status,
            400);
  Answer saved = Post("/api/aprs/satellites",
                      json::Dump(json::Value{{"tle", FreshIss()}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Body(saved)["satellites"][0]["number"], 25544);

  Answer passes = Get("/api/aprs/passes");
  ASSERT_EQ(passes.status, 200) << passes.body;
  const json::Value list = Body(passes);
  // The request names no satellite, and the only one stored is used.
  EXPECT_EQ(list["sat"]["name"], "ISS (ZARYA)");
  // The ISS passes over London several times in any two days.
  ASSERT_GE(list["passes"].size(), 1u);
  EXPECT_GE(list["passes"][0]["peak_el"].get<double>(), 10.0);
}

// An orbit-data service that answers only when the test lets it.
class HeldClient : public satpass::OrbitClient {
 public:
  // Takes a shared_future because each client made needs its own copy, all released by one
  // promise.
  explicit HeldClient(std::shared_future<void> go) : go_(std::move(go)) {}
  Result<satpass::OrbitReply> Get(const Context&, const std::string&,
                                  size_t) const override {
    // Holds the update's task here, so the runner stays busy for as long as the test wants,
    // without relying on timing.
    go_.wait();
    // Failing after the release sends the update down its error path with no network involved.
    return Error("unreachable in this test");
  }

 private:
  std::shared_future<void> go_;
};

// Polls for about 5 seconds, 500 times 10 ms, so a condition that never comes true fails the test
// and does not hang it.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(AprsApiTest, OneOrbitUpdateAtATime) {
  StartAprs();
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  // Atomic because the maker runs on the update's task while the test thread reads the count.
  std::atomic<int> made{0};
  srv_->SetOrbitClientMaker([&made, go] {
    made++;
    return std::make_unique<HeldClient>(go);
  });
  SetPosition(51.5, -0.1);
  // With an orbit stored, the pass requests below can answer 200 whatever the update does.
  ASSERT_EQ(
      Post("/api/aprs/satellites", json::Dump(json::Value{{"tle", FreshIss()}}))
          .status,
      200);
  // Off: asking for passes starts nothing.
  ASSERT_EQ(Get("/api/aprs/passes").status, 200);
  EXPECT_FALSE(srv_->orbit_updates().Running());

  // On: the switch starts one update and answers the state before it.
  Answer on = Post("/api/aprs/satellites/auto", R"({"on": true})");
  ASSERT_EQ(on.status, 200) << on.body;
  // Equality also shows that last_try and last_error are absent: the update writes its record only
  // after its fetches, and these are still held.
  EXPECT_EQ(Body(on), (json::Value{{"auto", true}}));
  // The maker runs on the background task, perhaps after the answer has arrived, so the count has
  // to be waited for.
  ASSERT_TRUE(Eventually([&] { return made.load() == 1; }));
  // While it runs, pass requests are answered from the stored orbit and
  // start no other update.
  EXPECT_EQ(Get("/api/aprs/passes").status, 200);
  EXPECT_EQ(Get("/api/aprs/passes").status, 200);
  EXPECT_TRUE(srv_->orbit_updates().Running());
  release.set_value();
  // The runner clears its flag only after Store::Update has returned, so once Running is false the
  // record read below has been written.
  ASSERT_TRUE(Eventually([&] { return !srv_->orbit_updates().Running(); }));
  EXPECT_EQ(made.load(), 1);
  // The failure is recorded for the page's note, and no update is due
  // again right after it.
  const json::Value sats = Body(Get("/api/aprs/satellites"));
  EXPECT_TRUE(sats["update"].contains("last_error")) << sats.dump();
  // With no success on record an update would be due, but last_error together with a last_try
  // under an hour old holds it back, so the count stays at 1.
  EXPECT_EQ(Get("/api/aprs/passes").status, 200);
  EXPECT_EQ(made.load(), 1);
}

TEST_F(AprsApiTest, PageShowsTheGate) {
  StartAprs();
  Answer listen = Get("/aprs");
  ASSERT_EQ(listen.status, 200);
  EXPECT_NE(listen.body.find("<strong>Listen only.</strong> Enter your "
                             "callsign to send."),
            std::string::npos);
  // With the gate closed the page has no form at all, while the address for a local TNC is still
  // offered, since listening needs no callsign.
  EXPECT_EQ(listen.body.find("id=\"send-form\""), std::string::npos);
  EXPECT_NE(listen.body.find("value=\"127.0.0.1:8001\""), std::string::npos);
  OpenGate();
  Answer open = Get("/aprs");
  EXPECT_EQ(open.body.find("Listen only."), std::string::npos);
  EXPECT_NE(open.body.find("id=\"send-form\""), std::string::npos);
  EXPECT_NE(open.body.find("value=\"Q0TST\""), std::string::npos);
}

}  // namespace
}  // namespace brm::server
