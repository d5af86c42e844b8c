#include "server/request_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "httpserver/testing/recorder.h"

namespace brm::server {
namespace {

// Every kind of member a messaging endpoint reads.
struct Record {
  std::string to;
  bool on = false;
  int64_t ssid = 0;
  std::optional<double> lat;
  std::optional<std::vector<std::string>> path;

  Fields fields() {
    Fields f;
    f.Add("to", &to)
        .Add("on", &on)
        .Add("ssid", &ssid)
        .Add("lat", &lat)
        .Add("path", &path);
    return f;
  }
};

// Reads target (with body, whose length is announced when not empty) into
// a fresh record; status is 0 when the read succeeded.
struct Read {
  Record rec;
  int status = 0;
  std::string answer;
};

Read ReadInto(const std::string& target, const std::string& body,
              bool mesh = false) {
  httpmsg::Headers h;
  if (!body.empty()) h.Add("Content-Length", std::to_string(body.size()));
  auto r = httpserver::Request::New("POST", target, std::move(h), body);
  EXPECT_TRUE(r.ok());
  httpserver::testing::Recorder w;
  Read out;
  Fields f = out.rec.fields();
  const bool ok = mesh ? ReadMeshJSON(w, *r, f) : ReadAprs(w, *r, f);
  EXPECT_EQ(ok, w.status() == 0 || w.status() == 200) << target;
  if (!ok) {
    out.status = w.status();
    out.answer = w.body();
  }
  return out;
}

TEST(ReadAprsTest, QueryWhenNoBodyIsAnnounced) {
  Read a =
      ReadInto("/x?to=Q0TST-7&on=1&ssid=-3&lat=49.05&path=WIDE1-1,WIDE2-1", "");
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.rec.to, "Q0TST-7");
  EXPECT_TRUE(a.rec.on);
  EXPECT_EQ(a.rec.ssid, -3);
  EXPECT_EQ(a.rec.lat, 49.05);
  EXPECT_EQ(a.rec.path, (std::vector<std::string>{"WIDE1-1", "WIDE2-1"}));
}

TEST(ReadAprsTest, QueryValuesByKind) {
  struct Case {
    std::string query;
    bool ok;
    bool on;
    bool path_present;
  };
  const Case cases[] = {
      {"on=true", true, true, false},
      {"on=1", true, true, false},
      {"on=yes", true, false, false},
      {"on=TRUE", true, false, false},
      // A present empty path means no digipeaters; a missing one, no change.
      {"path=", true, false, true},
      {"ssid=x", false, false, false},
      {"ssid=1.5", false, false, false},
      {"lat=nan", false, false, false},
      {"lat=inf", false, false, false},
      {"lat=1e999", false, false, false},
      {"lat=", false, false, false},
      // Names match exactly: "On" is not "on".
      {"On=1", true, false, false},
  };
  for (const Case& c : cases) {
    Read a = ReadInto("/x?" + c.query, "");
    EXPECT_EQ(a.status, c.ok ? 0 : 400) << c.query;
    if (!c.ok) {
      EXPECT_EQ(a.answer, "bad request\n") << c.query;
      continue;
    }
    EXPECT_EQ(a.rec.on, c.on) << c.query;
    EXPECT_EQ(a.rec.path.has_value(), c.path_present) << c.query;
    EXPECT_FALSE(a.rec.lat.has_value()) << c.query;
  }
}

TEST(ReadAprsTest, BodyWinsOverTheQuery) {
  Read a = ReadInto("/x?to=QUERY&ssid=x", R"({"to": "BODY"})");
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.rec.to, "BODY");
  EXPECT_EQ(a.rec.ssid, 0);
}

TEST(ReadAprsTest, BodyValues) {
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"TO": "N0CALL", "On": true, "extra": [1, 2]})", true},
      {R"({"ssid": 15, "lat": -33.5, "path": []})", true},
      // Only the first value counts; what follows is never read.
      {R"({"to": "A"} trailing {not json)", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"[1, 2]", false},
      {R"("text")", false},
      {R"({"to": 5})", false},
      {R"({"on": "true"})", false},
      {R"({"ssid": 1.5})", false},
      {R"({"ssid": 9223372036854775808})", false},
      {R"({"lat": 1e400})", false},
      {R"({"path": ["a", 1]})", false},
      {R"({"to": "A")", false},
  };
  for (const Case& c : cases) {
    // A body is read also when the request has a query; an empty one
    // (announced as none) with no query has nothing to read.
    Read a = ReadInto(c.body.empty() ? "/x" : "/x?to=Q", c.body);
    EXPECT_EQ(a.status, c.ok ? 0 : 400) << c.body;
  }
}

TEST(ReadAprsTest, FirstValueMustEndWithinTheLimit) {
  const std::string pad(kMessagingBodyLimit - 20, ' ');
  Read fits = ReadInto("/x", pad + R"({"to":"A"})" + std::string(5000, 'x'));
  ASSERT_EQ(fits.status, 0);
  EXPECT_EQ(fits.rec.to, "A");

  const std::string long_text(kMessagingBodyLimit, 'a');
  EXPECT_EQ(ReadInto("/x", R"({"to":")" + long_text + R"("})").status, 400);
  // A bare number cut by the limit may go on beyond it.
  EXPECT_EQ(ReadInto("/x", std::string(kMessagingBodyLimit - 3, ' ') + "12345")
                .status,
            400);
}

TEST(ReadMeshJSONTest, ReadsTheBodyWhateverTheQueryHolds) {
  Read a = ReadInto("/x?to=QUERY", "", /*mesh=*/true);
  EXPECT_EQ(a.status, 400);
  Read b = ReadInto("/x?to=QUERY", R"({"to": "BODY"})", /*mesh=*/true);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.rec.to, "BODY");
}

}  // namespace
}  // namespace brm::server
