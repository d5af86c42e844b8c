// libFuzzer target: takes the input as the bytes a client sends on one
// connection and reads request after request the way a connection does
// (the parser with the server's default limits, the head checks, the body,
// the Request), then routes each through a route table shaped like the web
// application's (after reading the Host and Origin fields as the
// application's guard does) and answers it through the real response writer
// into a sink that drops the bytes. Any crash, leak or sanitizer report is a
// bug.
//
// Build with clang (the target exists only then), best with
// -DBRM_SANITIZE=ON, and start from the seeds in corpus/:
//
//   httpserver_request_fuzz -max_total_time=300 corpus-copy/
//       src/httpserver/fuzz/corpus        (one command line)
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/loopback.h"
#include "base/url.h"
#include "httpserver/content.h"
#include "httpserver/mux.h"
#include "httpserver/wire.h"
#include "httpserver/writer.h"

namespace {

using namespace brm::httpserver;

class DropSink : public Sink {
 public:
  brm::Result<void> Send(std::span<const std::string_view>) override {
    return brm::Ok();
  }
  bool Closing() const override { return false; }
};

const Mux& Routes() {
  static const Mux* mux = [] {
    auto* m = new Mux;
    static const std::string kData(300, 'd');
    Handler content = [](ResponseWriter& w, Request& r) {
      ServeContent(w, r, "text/html", kData);
    };
    Handler form = [](ResponseWriter& w, Request& r) {
      auto fields = r.ParseForm(4096);
      if (!fields.ok()) return WriteError(w, 413, "request body too large");
      (void)r.Cookie("brm_session");
      (void)w.Write(fields->Get("password"));
    };
    m->Handle("GET /{$}", content, Lane::kQuick);
    m->Handle("GET /static/",
              FileServer(brm::embed::Tree::FromFiles(
                             {{"app.css", "x"}, {"a/b.js", "y"}}),
                         "/static/"),
              Lane::kQuick);
    m->Handle("GET /book/{id}/{$}", content);
    m->Handle("GET /content/{id}/{path...}", content);
    m->Handle("GET /api/hf/repos/{owner}/{repo}", content);
    m->Handle("POST /login", form);
    m->Handle("DELETE /api/books/{id}", form);
    return m;
  }();
  return *mux;
}

// The outside fields the web application's guard parses before any route:
// the Host (split from its port, then asked whether it names this
// computer) and the Origin (a URL).
void ReadLikeTheGuard(const Request& r) {
  if (auto split = brm::SplitHostPort(r.host()); split.ok()) {
    (void)brm::IsLoopbackHost(split->first);
  }
  if (auto origin = r.headers().Get("Origin")) (void)brm::ParseURL(*origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace http = boost::beast::http;
  static const ServerOptions options;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int requests = 0; requests < 16 && !input.empty(); ++requests) {
    RequestParser parser;
    ConfigureParser(parser, options);
    boost::beast::error_code ec;
    bool head_checked = false;
    while (!parser.is_done()) {
      if (input.empty()) {
        parser.put_eof(ec);
        break;
      }
      size_t used =
          parser.put(boost::asio::buffer(input.data(), input.size()), ec);
      input.remove_prefix(used);
      if (ec == http::error::need_more) {
        ec = {};
        if (used == 0 && !input.empty()) break;
        continue;
      }
      if (ec) break;
      if (parser.is_header_done() && !head_checked) {
        head_checked = true;
        if (CheckHead(parser, options).status != 0) return 0;
        (void)ExpectsContinue(parser);
      }
      if (used == 0) break;
    }
    if (ec) {
      (void)RefusalForParseError(ec);
      return 0;
    }
    if (!parser.is_done()) return 0;
    const auto& msg = parser.get();
    bool keep_alive = msg.keep_alive();
    bool head = msg.method() == http::verb::head;
    int version = static_cast<int>(msg.version());
    auto req = TakeRequest(parser);
    if (!req.ok()) return 0;
    DropSink sink;
    Writer w(&sink, head, version, keep_alive);
    ReadLikeTheGuard(*req);
    (void)Routes().LaneOf(*req);
    Routes().ServeHTTP(w, *req);
    w.Finish();
    if (!w.keep_alive()) return 0;
  }
  return 0;
}
