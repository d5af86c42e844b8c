#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "server/testing/chat_fixture.h"

namespace brm::server {
namespace {

using testing::Answer;
using ::testing::HasSubstr;
using ::testing::Not;

class ChatPageTest : public testing::ChatTest {};

TEST_F(ChatPageTest, DesktopPage) {
  AddBook("notes", "Field notes", {{"water", "Purifying <water>", "Boil it."}});
  Start();
  Answer a = Send("GET", "/chat?q=%20%20How%20%3Cdeep%3E%3F%20");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr("<title>Ask · Brindlemarsh</title>"));
  EXPECT_THAT(a.body, HasSubstr("<a href=\"/chat\" aria-current=\"page\">"));
  // The library has a book: the switch is on.
  EXPECT_THAT(a.body, HasSubstr("id=\"library\" role=\"switch\" checked>"));
  // Four quick questions, the online panel, no host offers.
  EXPECT_THAT(a.body,
              HasSubstr(">How do I purify water with bleach?</button>"));
  EXPECT_THAT(a.body, HasSubstr(">What food can I grow fastest?</button>"));
  EXPECT_THAT(a.body, HasSubstr("id=\"online-panel\""));
  EXPECT_THAT(a.body, Not(HasSubstr("id=\"offers\"")));
  EXPECT_THAT(a.body, HasSubstr("Answers come from a model on this computer"));
  // No notice, so the question is not offered as a search either.
  EXPECT_THAT(
      a.body,
      HasSubstr("id=\"notice\" class=\"notice\" role=\"status\" hidden>"));
  EXPECT_THAT(a.body, Not(HasSubstr("Search the library for")));
  EXPECT_THAT(a.body, HasSubstr("placeholder=\"Ask anything…\""));
  EXPECT_THAT(a.body, Not(HasSubstr("pagechip")));

  // A page of the library to ask about: its chip, escaped.
  a = Send("GET", "/chat?book=notes&path=water");
  ASSERT_EQ(a.status, 200);
  EXPECT_THAT(a.body,
              HasSubstr("data-book=\"notes\" data-path=\"water\"><span>About: "
                        "Purifying &lt;water&gt;</span>"));
  EXPECT_THAT(
      a.body,
      HasSubstr("aria-label=\"Stop asking about Purifying &lt;water&gt;\""));
  EXPECT_THAT(a.body, HasSubstr("placeholder=\"Ask about this page…\""));
  // A page the library lacks gives no chip and no error.
  for (const char* target :
       {"/chat?book=notes&path=nowhere", "/chat?book=other&path=water"}) {
    a = Send("GET", target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_THAT(a.body, Not(HasSubstr("id=\"pagechip\""))) << target;
  }
}

TEST_F(ChatPageTest, AppPageWithTheHostsNotice) {
  App app;
  app.host = "app.local";
  app.chat_notice = "Download a model to start.";
  host_ = "app.local";
  Start(app);
  Answer a = Send("GET", "/chat?q=fire%20%26%20smoke");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body,
              HasSubstr("<p id=\"notice-text\" class=\"tight\">Download "
                        "a model to start.</p>"));
  EXPECT_THAT(a.body, HasSubstr("<a href=\"/search?q=fire+%26+smoke\">Search "
                                "the library for “fire &amp; smoke”</a>"));
  EXPECT_THAT(a.body, HasSubstr("id=\"offers\""));
  EXPECT_THAT(a.body, Not(HasSubstr("id=\"online-panel\"")));
  EXPECT_THAT(a.body, HasSubstr("Answers come from a model on this device"));
  // No book: the library switch cannot be turned on.
  EXPECT_THAT(a.body, HasSubstr("id=\"library\" role=\"switch\" disabled>"));
}

}  // namespace
}  // namespace brm::server
