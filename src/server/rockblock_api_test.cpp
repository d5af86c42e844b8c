// The RockBLOCK endpoints over a hub with a scripted modem on a
// pseudo-terminal: quotes without a modem, the status of each refusal, the
// query form of the request fields, and a status poll answered while a
// satellite session holds the modem.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rockblock/errors.h"
#include "rockblock/hub.h"
#include "rockblock/serial.h"
#include "rockblock/testing/fake_modem.h"
#include "server/testing/messaging_fixture.h"

namespace brm::server {
namespace {

using rockblock::testing::FakeModem;
using testing::Answer;
using testing::MessagingTest;

// Drives the RockBLOCK routes with HTTP requests through a hub built for each test and checks the
// status and body of the answers. A test first calls a start helper, since the routes take their
// hub when the server starts; only then can it send requests. The hub is shared between the server
// and hub_, so a test can also prepare or end its state directly. modem_ stays null unless
// StartWithModem ran, and most tests need no modem because quotes, contacts and settings work
// without one.
class RockblockApiTest : public MessagingTest {
 protected:
  void StartRockblock(rockblock::PortLister ports) {
    hub_ = rockblock::NewHub(tmp_.File("rockblock"), rockblock::OpenSerial,
                             std::move(ports));
    App app;
    // Copies the shared pointer, so hub_ stays usable after app is moved into Start. A non-null
    // app.rockblock is also what makes Routes register the group.
    app.rockblock = hub_;
    Start(std::move(app));
  }
  // With the scripted modem as the one listed port.
  void StartWithModem() {
    auto fake = FakeModem::Start();
    ASSERT_TRUE(fake.ok()) << fake.error().text();
    modem_ = std::move(fake).value();
    // The lambda captures this copy of the name, so the port list does not depend on modem_.
    const std::string device = modem_->device();
    StartRockblock([device]() -> Result<std::vector<std::string>> {
      return std::vector<std::string>{device};
    });
  }
  void TearDown() override {
    // hub_ is null when a test started the server without a hub. Disconnecting here happens while
    // modem_ still exists, as members are destroyed only after TearDown.
    if (hub_) hub_->Disconnect();
  }

  std::unique_ptr<FakeModem> modem_;
  std::shared_ptr<rockblock::Hub> hub_;
};

TEST_F(RockblockApiTest, RoutesExistOnlyWithAHub) {
  Start();
  EXPECT_EQ(Get("/rockblock").status, 404);
  EXPECT_EQ(Get("/api/rockblock").status, 404);
}

TEST_F(RockblockApiTest, AnswersWithoutAModem) {
  // A null lister stands for a hub without ports: the list is empty, not an error.
  StartRockblock(nullptr);
  EXPECT_EQ(Get("/api/rockblock/ports").body, "{\"ports\":[]}\n");
  EXPECT_EQ(Get("/api/rockblock/messages").body, "{\"messages\":[]}\n");
  EXPECT_EQ(Post("/api/rockblock/disconnect").body, "{\"ok\":true}\n");

  // 300 bytes exceed one part of 258, so the quote must count two (258 + 42).
  const std::string text(300, 'a');
  const std::string fields =
      json::Dump(json::Value{{"to", "1234567"}, {"text", text}});
  Answer quote = Post("/api/rockblock/send", fields);
  ASSERT_EQ(quote.status, 200) << quote.body;
  // Compares the whole answer: without "confirm" there is no "message" member, and a bare serial
  // that is no saved contact brings no "name".
  EXPECT_EQ(Body(quote), (json::Value{{"quote",
                                       {{"to", "1234567"},
                                        {"bytes", 300},
                                        {"parts", 2},
                                        {"credits", 8},
                                        {"cost", "8 credits"}}}}));
  // The same quote succeeds again, then Send fails for want of a modem. The error replaces the
  // whole answer, so the quote is not returned.
  Answer confirmed =
      Post("/api/rockblock/send",
           json::Dump(json::Value{
               {"to", "1234567"}, {"text", text}, {"confirm", true}}));
  EXPECT_EQ(confirmed.status, 409);
  EXPECT_EQ(confirmed.body, "No RockBLOCK connected.\n");
  EXPECT_EQ(Post("/api/rockblock/check").status, 409);
}

TEST_F(RockblockApiTest, Refusals) {
  StartRockblock([]() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"/dev/ttyUSB0"};
  });
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  // The hub words its own refusals. "bad request" comes from ReadAprs before the hub is asked, as
  // for the numeric "to", which is not a JSON text.
  const Case cases[] = {
      {"/api/rockblock/connect", R"({"device": "/dev/ttyS9"})", 400,
       "Pick a serial port from the list.\n"},
      {"/api/rockblock/settings", R"({"own_serial": "12345"})", 400,
       "A RockBLOCK serial has 7 digits\n"},
      {"/api/rockblock/contacts", R"({"name": "", "serial": "7654321"})", 400,
       "Give the contact a name.\n"},
      {"/api/rockblock/send", R"({"to": "nobody", "text": "hi"})", 400,
       "A RockBLOCK serial has 7 digits\n"},
      {"/api/rockblock/send", R"({"to": "1234567", "text": ""})", 400,
       "Message is empty\n"},
      {"/api/rockblock/send", R"({"to": 1234567})", 400, "bad request\n"},
      {"/api/rockblock/settings", "", 400, "bad request\n"},
  };
  for (const Case& c : cases) {
    // With neither query nor body, ReadAprs turns to the body and finds no JSON value there.
    Answer a = c.body.empty() ? PostQuery(c.target) : Post(c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(a.body, c.answer) << c.target << " " << c.body;
  }
  // The contact case above was refused for its empty name, so this serial was never saved.
  EXPECT_EQ(Send("DELETE", "/api/rockblock/contacts/7654321").status, 404);
}

TEST_F(RockblockApiTest, PortsOfAPlatformWithoutSerial) {
  StartRockblock([]() -> Result<std::vector<std::string>> {
    // This error is neither an input error nor ErrNotConnected, so RockblockError falls through to
    // 502. Connect must report it too, rather than call "x" an unlisted port.
    return rockblock::ErrUnsupported;
  });
  Answer a = Get("/api/rockblock/ports");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "RockBLOCK serial ports are not supported here\n");
  EXPECT_EQ(Post("/api/rockblock/connect", R"({"device": "x"})").status, 502);
}

TEST_F(RockblockApiTest, SettingsAndContactsFromTheQuery) {
  StartRockblock(nullptr);
  // No body is announced, so ReadAprs takes the fields from the query, where %20 decodes to a
  // space.
  ASSERT_EQ(PostQuery("/api/rockblock/settings?own_serial=3000123").status,
            200);
  ASSERT_EQ(PostQuery("/api/rockblock/contacts?name=Base%20camp&serial=7654321")
                .status,
            200);
  const json::Value st = Body(Get("/api/rockblock"));
  EXPECT_EQ(st["own_serial"], "3000123");
  EXPECT_EQ(
      st["contacts"],
      (json::Value::array({{{"name", "Base camp"}, {"serial", "7654321"}}})));
  // A quote to the contact by name carries the name.
  Answer quote =
      Post("/api/rockblock/send", R"({"to": "base CAMP", "text": "ok"})");
  EXPECT_EQ(Body(quote)["quote"]["name"], "Base camp");
  EXPECT_EQ(Send("DELETE", "/api/rockblock/contacts/7654321").body,
            "{\"ok\":true}\n");
  EXPECT_EQ(Body(Get("/api/rockblock"))["contacts"], json::Value::array());
}

TEST_F(RockblockApiTest, StatusAnswersWhileASessionHoldsTheModem) {
  StartWithModem();
  Answer connect = Post("/api/rockblock/connect",
                        json::Dump(json::Value{{"device", modem_->device()}}));
  ASSERT_EQ(connect.status, 200) << connect.body;
  EXPECT_EQ(Body(Get("/api/rockblock"))["state"], "connected");

  // Must precede the send: the background task may issue this command at once, and a later hold
  // could miss it.
  modem_->HoldNext("AT+SBDIX");
  Answer sent =
      Post("/api/rockblock/send",
           R"({"to": "7654321", "text": "at camp", "confirm": true})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const json::Value answer = Body(sent);
  EXPECT_EQ(answer["quote"]["cost"], "1 credit");
  EXPECT_EQ(answer["message"]["state"], "queued");
  EXPECT_EQ(answer["message"]["peer"], "7654321");
  // Waits until the session has really reached the held command; without this the polls below
  // might run before it and prove nothing.
  ASSERT_TRUE(modem_->WaitHeld(std::chrono::seconds(10)));

  // The session holds the modem; the polls read the hub's memory only.
  const json::Value busy = Body(Get("/api/rockblock"));
  EXPECT_EQ(busy["busy"], "sending");
  EXPECT_EQ(Body(Get("/api/rockblock/messages"))["messages"].size(), 1u);
  // A mailbox check waits its turn in the background; the request does not.
  EXPECT_EQ(Post("/api/rockblock/check").status, 200);
  // Lets the held command go on, so the session is not left waiting when TearDown disconnects the
  // hub.
  modem_->Release();
}

TEST_F(RockblockApiTest, PageShowsTheState) {
  StartRockblock(nullptr);
  ASSERT_TRUE(hub_->SaveContact("Base <camp>", "7654321").ok());
  Answer a = Get("/rockblock");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("No RockBLOCK connected</strong>"), std::string::npos);
  EXPECT_NE(a.body.find("maxlength=\"1032\""), std::string::npos);
  // Names from the user are escaped where the page shows them.
  EXPECT_NE(a.body.find("<strong>Base &lt;camp&gt;</strong>"),
            std::string::npos);
  // The check above finds one escaped use; this one rules out a raw copy anywhere else on the
  // page.
  EXPECT_EQ(a.body.find("Base <camp>"), std::string::npos);
}

}  // namespace
}  // namespace brm::server
