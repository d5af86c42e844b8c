// A fixture for the tests of the messaging pages and endpoints: the pages
// fixture with the APRS hub over a recording fake link, and requests that
// carry a JSON body or only a query string, as the pages and a phone's web
// view send them. Test-only; not thread-safe.
#ifndef BRM_SERVER_TESTING_MESSAGING_FIXTURE_H_
#define BRM_SERVER_TESTING_MESSAGING_FIXTURE_H_

#include <memory>
#include <string>
#include <utility>

#include "aprs/hub.h"
#include "aprs/testing/fakes.h"
#include "base/json.h"
#include "server/testing/pages_fixture.h"

namespace brm::server::testing {

class MessagingTest : public PagesTest {
 protected:
  // An APRS hub in <data>/aprs over a fake link; sending is permitted in
  // this program unless told otherwise. The fake stays owned by the hub.
  std::shared_ptr<aprs::Hub> MakeAprs(bool tx_permitted = true) {
    auto link = std::make_unique<aprs::testing::FakeLink>();
    aprs_link_ = link.get();
    return aprs::NewHub(tmp_.File("aprs"), std::move(link), tx_permitted);
  }

  // A POST (or another method) with body as its announced JSON body.
  Answer SendJSON(const std::string& method, const std::string& target,
                  const std::string& body) {
    return Send(method, target,
                {{"Content-Type", "application/json"},
                 {"Content-Length", std::to_string(body.size())}},
                body);
  }
  Answer Post(const std::string& target, const std::string& body = "{}") {
    return SendJSON("POST", target, body);
  }
  // A POST whose body a web view dropped: the fields are in the query only.
  Answer PostQuery(const std::string& target) { return Send("POST", target); }

  static json::Value Body(const Answer& a) {
    auto v = json::Parse(a.body);
    EXPECT_TRUE(v.ok()) << a.body;
    return v.ok() ? *v : json::Value();
  }

  aprs::testing::FakeLink* aprs_link_ = nullptr;
};

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_MESSAGING_FIXTURE_H_
