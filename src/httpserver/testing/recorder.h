// A ResponseWriter that keeps the answer in memory, for tests of handlers
// that need no socket:
//
//   auto r = brm::httpserver::Request::New("GET", "/api/search?q=x");
//   brm::httpserver::testing::Recorder w;
//   mux.ServeHTTP(w, *r);
//   EXPECT_EQ(w.status(), 200);
//   EXPECT_EQ(w.body(), "...");
//
// It follows the framing rules of the real writer where a test can see them
// (the head is fixed at the first Flush() or write; later header changes
// and WriteHeader() calls are ignored; no body for HEAD when head_only is
// set, none for 1xx, 204 and 304), counts Flush() calls, and can be made to
// fail its writes from the n-th on, as a client that goes away would.
// Single-threaded, like the writer it stands in for.
#ifndef BRM_HTTPSERVER_TESTING_RECORDER_H_
#define BRM_HTTPSERVER_TESTING_RECORDER_H_

#include <string>
#include <string_view>

#include "httpmsg/headers.h"
#include "httpserver/response.h"

namespace brm::httpserver::testing {

class Recorder : public ResponseWriter {
 public:
  Recorder() = default;

  httpmsg::Headers& headers() override { return headers_; }
  void WriteHeader(int status) override;
  Result<void> Write(std::string_view data) override;
  Result<void> Flush() override;
  int status() const override { return status_; }
  bool head_sent() const override { return head_sent_; }

  // The fields as they were when the head was fixed (the current ones
  // before that).
  const httpmsg::Headers& sent_headers() const {
    return head_sent_ ? sent_headers_ : headers_;
  }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }

  // Writes fail with ErrClientGone from the n-th Write() on (0: the first).
  void FailWritesFrom(int n) { fail_from_ = n; }
  // Discards body bytes, as the real writer does for HEAD.
  void set_head_only(bool head_only) { head_only_ = head_only; }

 private:
  void FixHead();

  httpmsg::Headers headers_;
  httpmsg::Headers sent_headers_;
  int status_ = 200;
  bool status_set_ = false;
  bool head_sent_ = false;
  bool head_only_ = false;
  std::string body_;
  int flushes_ = 0;
  int writes_ = 0;
  int fail_from_ = -1;
};

}  // namespace brm::httpserver::testing

#endif  // BRM_HTTPSERVER_TESTING_RECORDER_H_
