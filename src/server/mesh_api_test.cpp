// The mesh pages and endpoints over a hub driven by the scripted radio:
// the routes only with a hub, the status of each refusal, a conversation
// read and written through the pages, and unread counts cleared by the
// conversation page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mesh/hub.h"
#include "mesh/testing/fake_radio.h"
#include "server/testing/messaging_fixture.h"

namespace brm::server {
namespace {

using mesh::testing::Eventually;
using mesh::testing::FakeRadio;
using mesh::testing::FakeRadioHub;
using testing::Answer;
using testing::MessagingTest;

class MeshApiTest : public MessagingTest {
 protected:
  void StartMesh() {
    rig_ = std::make_unique<FakeRadioHub>(tmp_.File("mesh"));
    mesh::testing::StockRadio(*rig_->radio);
    App app;
    app.mesh = rig_->hub;
    Start(std::move(app));
  }
  // The conversation of that id in GET /api/mesh.
  json::Value Conv(const std::string& id) {
    const json::Value convs = Body(Get("/api/mesh"))["conversations"];
    for (const json::Value& c : convs) {
      if (c["id"] == id) return c;
    }
    return json::Value();
  }

  std::unique_ptr<FakeRadioHub> rig_;
};

TEST_F(MeshApiTest, RoutesExistOnlyWithAHub) {
  Start();
  for (const char* target :
       {"/messages", "/messages/ch:0", "/api/mesh", "/api/mesh/messages"}) {
    Answer a = Get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, "404 page not found\n") << target;
  }
  EXPECT_EQ(Post("/api/mesh/send", R"({"conv": "ch:0", "text": "x"})").status,
            404);
}

TEST_F(MeshApiTest, Refusals) {
  StartMesh();
  rig_->radio->Fail(FakeRadio::Op::kScan, Error("mesh link: radio off"));
  struct Case {
    std::string target, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"/api/mesh/connect", R"({"id": ""})", 400, "no device\n"},
      {"/api/mesh/scan", R"({"on": true})", 502, "mesh link: radio off\n"},
      {"/api/mesh/scan", R"({"on": "yes"})", 400, "bad request\n"},
      {"/api/mesh/send", R"({"conv": "ch:0", "text": "  "})", 409,
       "no radio connected\n"},
      {"/api/mesh/send", R"({"conv": ")" + std::string(5000, 'a') + R"("})",
       400, "bad request\n"},
  };
  for (const Case& c : cases) {
    Answer a = Post(c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body.substr(0, 40);
    EXPECT_EQ(a.body, c.answer) << c.target;
  }
  // The fields come from the body only: a query is not read.
  EXPECT_EQ(PostQuery("/api/mesh/connect?id=radio-1").body, "bad request\n");
  EXPECT_EQ(Get("/api/mesh/messages").body, "no conversation\n");
  EXPECT_EQ(Get("/messages/ch:9").status, 404);
}

TEST_F(MeshApiTest, ConversationThroughTheRadio) {
  StartMesh();
  ASSERT_EQ(Post("/api/mesh/connect", R"({"id": "radio-1"})").body,
            "{\"ok\":true}\n");
  ASSERT_TRUE(Eventually(
      [&] { return Body(Get("/api/mesh"))["state"]["connected"] == true; }));
  Answer list = Get("/messages");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("<strong id=\"radio-name\">Base Camp</strong>"),
            std::string::npos);
  EXPECT_NE(list.body.find("href=\"/messages/ch:0\""), std::string::npos);

  // Blanks are no message while connected; a text goes out trimmed.
  Answer blank = Post("/api/mesh/send", R"({"conv": "ch:0", "text": " \t"})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, "the message is empty\n");
  Answer sent =
      Post("/api/mesh/send", R"({"conv": "ch:0", "text": "  On my way  "})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(Body(sent)["text"], "On my way");
  EXPECT_EQ(Body(sent)["status"], "sent");
  ASSERT_TRUE(rig_->radio->Flush());
  ASSERT_EQ(rig_->radio->Sent().size(), 1u);
  EXPECT_EQ(rig_->radio->Sent()[0].text, "On my way");

  // A message arrives; the list counts it until the page is opened.
  rig_->radio->QueueMessage(
      mesh::testing::ChannelMessageFrame(0, 1700000000, "Ann: <hi>"));
  rig_->radio->Push(mesh::testing::MessagesWaitingPush());
  ASSERT_TRUE(Eventually([&] { return Conv("ch:0")["unread"] == 1; }));
  Answer page = Get("/messages/ch:0");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Public · Brindlemarsh</title>"),
            std::string::npos);
  EXPECT_NE(page.body.find("&lt;hi&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<hi>"), std::string::npos);
  EXPECT_NE(page.body.find("<p>On my way</p>"), std::string::npos);
  EXPECT_EQ(Conv("ch:0")["unread"], 0);

  const json::Value msgs = Body(Get("/api/mesh/messages?conv=ch:0"));
  ASSERT_EQ(msgs["messages"].size(), 2u);
  EXPECT_EQ(msgs["state"]["connected"], true);

  // Once the radio is gone, a channel without stored messages has no page.
  ASSERT_EQ(Post("/api/mesh/disconnect").body, "{\"ok\":true}\n");
  ASSERT_TRUE(Eventually(
      [&] { return Body(Get("/api/mesh"))["state"]["connected"] == false; }));
  EXPECT_EQ(Get("/messages/ch:1").status, 404);
  EXPECT_EQ(Get("/messages/ch:0").status, 200);
  EXPECT_EQ(Post("/api/mesh/send", R"({"conv": "ch:0", "text": "x"})").status,
            409);
}

}  // namespace
}  // namespace brm::server
