// The message-thread endpoints over a store with the real APRS and
// RockBLOCK links and fake ZOLEO and other links: each link's readiness,
// quotes and sends with their status mapping, contacts, and threads of
// peers who are no contact.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msg/links.h"
#include "msg/store.h"
#include "msg/testing/fake_transport.h"
#include "rockblock/hub.h"
#include "server/testing/messaging_fixture.h"

namespace brm::server {
namespace {

using msg::testing::FakeTransport;
using testing::Answer;
using testing::MessagingTest;

// Runs the server over a message store with four links. The members are null until StartThreads is
// called. The hubs and the fake are shared with the running server, so a test changes their state
// directly and then reads the effect over HTTP.
class ThreadsTest : public MessagingTest {
 protected:
  // The order matters: the hubs come first because the links wrap them, then the store over the
  // links, and the server last, with all of them in its App.
  void StartThreads() {
    aprs_ = MakeAprs();
    rockblock_ = rockblock::NewHub(tmp_.File("rockblock"), nullptr, nullptr);
    zoleo_ = std::make_shared<FakeTransport>("zoleo", 200, 1);
    // The links are given out of alphabetical order on purpose of no test but LinkReadiness, which
    // expects them back sorted by name.
    store_ = msg::NewStore(tmp_.File("messages"),
                           {std::make_shared<msg::RockBLOCKLink>(rockblock_),
                            std::make_shared<msg::APRSLink>(aprs_), zoleo_,
                            std::make_shared<FakeTransport>("ham", 10, 1)});
    App app;
    app.aprs = aprs_;
    app.rockblock = rockblock_;
    app.messages = store_;
    Start(std::move(app));
  }
  // Also edits a contact, when fields holds "old".
  Answer AddContact(const std::string& fields) {
    return Post("/api/messages/contacts", fields);
  }
  // The links' answer by name.
  json::Value Link(const std::string& name) {
    // Asks the server anew on each call, so the answer reflects hub changes made just before.
    const json::Value links = Body(Get("/api/messages/links"))["links"];
    for (const json::Value& l : links) {
      if (l["name"] == name) return l;
    }
    // A missing link is recorded as a failure and a null value returned, because ASSERT macros
    // cannot be used in a function that returns a value.
    ADD_FAILURE() << "no link " << name;
    return json::Value();
  }

  // Kept by their concrete types so that tests can drive them: connect or gate the APRS hub, and
  // report or inspect messages on the fake.
  std::shared_ptr<aprs::Hub> aprs_;
  std::shared_ptr<rockblock::Hub> rockblock_;
  std::shared_ptr<FakeTransport> zoleo_;
  std::shared_ptr<msg::Store> store_;
};

// Started without an App, the server has no store, and both the page and its API are then unknown
// paths.
TEST_F(ThreadsTest, RoutesExistOnlyWithAStore) {
  Start();
  EXPECT_EQ(Get("/threads").status, 404);
  EXPECT_EQ(Get("/api/messages/threads").status, 404);
}

TEST_F(ThreadsTest, EmptyStore) {
  StartThreads();
  // Compares the exact text, so it also fixes the key order, the empty arrays (not null) and the
  // closing newline.
  EXPECT_EQ(Get("/api/messages/threads").body,
            "{\"threads\":[],\"contacts\":[]}\n");
  Answer page = Get("/threads");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("No contacts yet."), std::string::npos);
}

TEST_F(ThreadsTest, LinkReadiness) {
  StartThreads();
  json::Value links = Body(Get("/api/messages/links"))["links"];
  std::vector<std::string> names;
  for (const json::Value& l : links) names.push_back(l["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"aprs", "ham", "rockblock", "zoleo"}));

  // The closed gate decides even with a TNC connected.
  aprs_->Connected();
  // Comparing the whole object also proves that no further key is sent.
  EXPECT_EQ(Link("aprs"), (json::Value{{"name", "aprs"},
                                       {"label", "APRS"},
                                       {"max_bytes", 67},
                                       {"max_parts", 1},
                                       {"ready", false},
                                       {"why",
                                        "Sending locked. Enter your callsign "
                                        "on the APRS page."},
                                       {"page", "/aprs"}}));
  // The TNC is still connected, so opening the gate is enough to make the link ready. The
  // disconnect that follows leaves the gate open, which moves the answer on to the second reason.
  ASSERT_TRUE(aprs_->SetGate("Q0TST", 0, true).ok());
  EXPECT_EQ(Link("aprs")["ready"], true);
  aprs_->Disconnected("gone");
  EXPECT_EQ(Link("aprs")["why"], "No TNC connected.");

  EXPECT_EQ(Link("rockblock"), (json::Value{{"name", "rockblock"},
                                            {"label", "RockBLOCK"},
                                            {"max_bytes", 258},
                                            {"max_parts", 4},
                                            {"ready", false},
                                            {"why", "No RockBLOCK connected."},
                                            {"page", "/rockblock"}}));
  // Equality with an object that has neither why nor page shows that both are left out for a ready
  // link without a page of its own.
  EXPECT_EQ(Link("zoleo"), (json::Value{{"name", "zoleo"},
                                        {"label", "ZOLEO"},
                                        {"max_bytes", 200},
                                        {"max_parts", 1},
                                        {"ready", true}}));
  // A link the server has no label for is shown under its own name.
  EXPECT_EQ(Link("ham")["label"], "ham");
}

TEST_F(ThreadsTest, QuotesAndSends) {
  StartThreads();
  // Ann gets an address on three links, so the refusals below come from the link, text or gate and
  // not from a missing address. The lower-case callsign is checked at the end of the test.
  ASSERT_EQ(AddContact(R"({"name": "Ann", "aprs": "q0tst-7",
                          "rockblock": "7654321", "zoleo": "ann@z"})")
                .status,
            200);
  // 300 bytes is over the 67 of APRS, which refuses it. RockBLOCK reports 258 bytes but up to 4
  // parts, and gives a quote.
  const std::string long_text(300, 'a');
  auto fields = [&](const std::string& link, const std::string& text,
                    bool confirm) {
    // The contact was saved as "Ann"; asking for "ann" shows that the lookup ignores case.
    return json::Dump(json::Value{{"contact", "ann"},
                                  {"link", link},
                                  {"text", text},
                                  {"confirm", confirm}});
  };
  Answer quote =
      Post("/api/messages/send", fields("rockblock", long_text, false));
  ASSERT_EQ(quote.status, 200) << quote.body;
  EXPECT_EQ(Body(quote),
            (json::Value{{"quote", {{"cost", "8 credits"}, {"bytes", 300}}}}));

  struct Case {
    std::string link, text;
    bool confirm;
    int status;
    std::string answer;
  };
  // The first three fail while being quoted, with confirm false. The last two are valid messages
  // that fail only on sending, one at the closed gate (403) and one for want of a modem (409).
  const Case cases[] = {
      {"aprs", long_text, false, 400, "Too long\n"},
      {"pigeon", "hi", false, 400, "Pick a link.\n"},
      {"aprs", "", false, 400, "Type a message.\n"},
      {"aprs", "hi", true, 403, "Enter your callsign to send.\n"},
      {"rockblock", "hi", true, 409, "No RockBLOCK connected.\n"},
  };
  for (const Case& c : cases) {
    Answer a = Post("/api/messages/send", fields(c.link, c.text, c.confirm));
    EXPECT_EQ(a.status, c.status) << c.link << " " << c.text;
    EXPECT_EQ(a.body, c.answer) << c.link << " " << c.text;
  }
  // With the gate open, the same request gets past the 403 above and meets the next obstacle, the
  // missing TNC.
  ASSERT_TRUE(aprs_->SetGate("Q0TST", 0, true).ok());
  EXPECT_EQ(Post("/api/messages/send", fields("aprs", "hi", true)).body,
            "No TNC connected.\n");
  // Leaves out confirm, so this is a quote; an unknown contact is refused at that step already.
  Answer unknown = Post("/api/messages/send",
                        R"({"contact": "Bob", "link": "aprs", "text": "x"})");
  EXPECT_EQ(unknown.body, "No such contact.\n");

  // From the query when the body was dropped, as a phone's web view does.
  Answer sent = PostQuery(
      "/api/messages/send?contact=Ann&link=zoleo&text=On%20my%20way&"
      "confirm=true");
  ASSERT_EQ(sent.status, 200) << sent.body;
  // peer is the contact's address on the chosen link, not the contact's name.
  const json::Value m = Body(sent)["message"];
  EXPECT_EQ(m["link"], "zoleo");
  EXPECT_EQ(m["dir"], "out");
  EXPECT_EQ(m["peer"], "ann@z");
  EXPECT_EQ(m["state"], "queued");
  // The fake holds exactly one message, with the %20 of the query decoded to spaces.
  EXPECT_EQ(zoleo_->sent(),
            (std::vector<FakeTransport::Sent>{{"ann@z", "On my way"}}));
  // The one message sits in the one thread of its contact, whose callsign now reads in upper case.
  const json::Value threads = Body(Get("/api/messages/threads"))["threads"];
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["contact"]["name"], "Ann");
  EXPECT_EQ(threads[0]["contact"]["aprs"], "Q0TST-7");
}

TEST_F(ThreadsTest, Contacts) {
  StartThreads();
  ASSERT_EQ(AddContact(R"({"name": "Ann", "zoleo": "ann@z"})").status, 200);
  ASSERT_EQ(AddContact(R"({"name": "Bob", "rockblock": "7654321"})").status,
            200);
  struct Case {
    std::string fields;
    std::string answer;
  };
  // In order: a rename of Bob onto Ann's name in other letter case, a contact with no address, a
  // serial of 2 digits, a malformed callsign, and a name of the wrong JSON type, which is refused
  // as a bad request.
  const Case cases[] = {
      {R"({"old": "Bob", "name": "ANN", "rockblock": "7654321"})",
       "A contact named Ann already exists.\n"},
      {R"({"name": "Cy"})", "Give the contact at least one address.\n"},
      {R"({"name": "Cy", "rockblock": "12"})",
       "A RockBLOCK serial has 7 digits.\n"},
      {R"({"name": "Cy", "aprs": "not a call"})",
       "An APRS address is a callsign with an optional SSID, such as "
       "Q0TST-7.\n"},
      {R"({"name": 7})", "bad request\n"},
  };
  for (const Case& c : cases) {
    Answer a = AddContact(c.fields);
    EXPECT_EQ(a.status, 400) << c.fields;
    EXPECT_EQ(a.body, c.answer) << c.fields;
  }
  // A rename keeps the place; the names compare without regard to case.
  ASSERT_EQ(
      AddContact(R"({"old": "bob", "name": "Robert", "rockblock": "7654321"})")
          .status,
      200);
  EXPECT_EQ(Send("DELETE", "/api/messages/contacts/nobody").body,
            "404 page not found\n");
  // Deletes Ann by a name in other letter case.
  EXPECT_EQ(Send("DELETE", "/api/messages/contacts/ANN").body,
            "{\"ok\":true}\n");
  // Robert alone is left: the rename replaced Bob instead of adding a second contact, and none of
  // the refused requests left a "Cy" behind.
  EXPECT_EQ(Get("/api/messages/threads").body,
            "{\"threads\":[],\"contacts\":[{\"name\":\"Robert\","
            "\"rockblock\":\"7654321\"}]}\n");
}

TEST_F(ThreadsTest, PeerWhoIsNoContactHasAThreadOfTheirOwn) {
  StartThreads();
  zoleo_->ReportReceived("z-1", "stranger@z", "Anyone out there?");
  const json::Value t = Body(Get("/api/messages/threads"));
  EXPECT_EQ(t["contacts"], json::Value::array());
  ASSERT_EQ(t["threads"].size(), 1u);
  EXPECT_EQ(t["threads"][0]["contact"],
            (json::Value{{"name", "stranger@z"}, {"zoleo", "stranger@z"}}));
  EXPECT_EQ(t["threads"][0]["messages"][0]["dir"], "in");
  EXPECT_EQ(t["threads"][0]["messages"][0]["text"], "Anyone out there?");
}

}  // namespace
}  // namespace brm::server
