// One HTTP request as a handler sees it.
//
// The server reads the whole request (head and body, the body up to the
// server's body cap) before it hands the request to a handler, so nothing
// here blocks: every accessor reads memory. The request owns its parts; the
// views it hands out live as long as the Request.
//
//   void Search(ResponseWriter& w, Request& r) {
//     std::string q = r.QueryValue("q");
//     auto body = r.ReadBody(4096);
//     if (!body.ok()) return WriteError(w, 413, "request body too large");
//     ... work that watches r.context() ...
//   }
//
// Paths: path() is the path exactly as the client sent it, escapes and all
// ("/api/hf/repos/a%2Fb"); the router matches it segment by segment and
// stores the unescaped values of its wildcards, which PathValue() gives.
//
// The setters exist for the server, the router and tests that build a
// request by hand; handlers only read.
//
// Thread safety: a Request is a plain value used by one handler at a time;
// its context() may be watched from any thread.
#ifndef BRM_HTTPSERVER_REQUEST_H_
#define BRM_HTTPSERVER_REQUEST_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "httpmsg/headers.h"

namespace brm::httpserver {

// A body longer than the limit its reader gave: "http: request body too
// large". Handlers answer it with 413.
extern const Error ErrBodyTooLarge;

class Request {
 public:
  // A request for method and target (origin form "/path?query", or absolute
  // form "http://host/path?query"), as the server builds it after parsing
  // and as tests build one. The Host comes from the absolute form, else from
  // the "Host" field. Fails with a text fit for a 400 answer when the target
  // is not one of those forms, its path holds an invalid percent-escape or a
  // NUL byte (raw or "%00").
  static Result<Request> New(std::string method, std::string target,
                             httpmsg::Headers headers = {},
                             std::string body = {});

  Request(Request&&) = default;
  Request& operator=(Request&&) = default;
  Request(const Request&) = default;
  Request& operator=(const Request&) = default;

  // "GET", "POST", ... as sent (methods are case-sensitive).
  const std::string& method() const { return method_; }
  // The request target as it appeared on the request line.
  const std::string& target() const { return target_; }
  // The path, still escaped, always beginning with "/".
  const std::string& path() const { return path_; }
  // The query after "?", still escaped, without the "?" ("" when none).
  const std::string& raw_query() const { return raw_query_; }
  // The query parameters, unescaped, in order; malformed pairs are skipped.
  const Values& query() const { return query_; }
  // The first value of a query parameter, "" when absent.
  std::string QueryValue(std::string_view key) const { return query_.Get(key); }

  // The header fields in the order they came; names compare without case.
  const httpmsg::Headers& headers() const { return headers_; }
  // The first value of a header field, "" when absent.
  std::string Header(std::string_view name) const {
    return headers_.Value(name);
  }
  // The host the request names (with port when one was given): the
  // authority of an absolute-form target, else the "Host" field.
  const std::string& host() const { return host_; }

  // The value of the first cookie called name in the "Cookie" fields (a
  // pair "name=value" between ";" separators; white space around a pair and
  // one pair of double quotes around the value are removed), or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;

  // The whole body as received (never more than the server's body cap).
  std::string_view body() const { return body_; }
  // The body, or ErrBodyTooLarge when it is longer than limit bytes.
  Result<std::string_view> ReadBody(size_t limit) const;
  // The fields of an "application/x-www-form-urlencoded" body (the media
  // type compared without case, parameters allowed), unescaped, in order;
  // malformed pairs are skipped. Any other content type gives no fields.
  // The query string is not included. ErrBodyTooLarge when the body is
  // longer than limit bytes.
  Result<Values> ParseForm(size_t limit) const;

  // The value the matched pattern's wildcard `name` took, unescaped ("" when
  // the pattern has no such wildcard).
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string value);
  // The pattern that matched ("GET /api/search"), "" before routing.
  const std::string& pattern() const { return pattern_; }
  void set_pattern(std::string pattern) { pattern_ = std::move(pattern); }

  // The client's address: "127.0.0.1" or "::1" (no brackets), and its port.
  const std::string& remote_ip() const { return remote_ip_; }
  int remote_port() const { return remote_port_; }
  // "ip:port", with brackets around an IPv6 address.
  std::string RemoteAddr() const;
  void set_remote(std::string ip, int port) {
    remote_ip_ = std::move(ip);
    remote_port_ = port;
  }

  // Whether the request came over TLS.
  bool tls() const { return tls_; }
  void set_tls(bool tls) { tls_ = tls; }

  // The HTTP version: 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }
  void set_version(int version) { version_ = version; }

  // Ends when the client goes away (also while a handler streams its
  // answer), when the handler has returned, or when the server's shutdown
  // grace runs out. Background() for a request built by hand until set.
  const Context& context() const { return context_; }
  void set_context(Context ctx) { context_ = std::move(ctx); }

 private:
  Request() = default;

  std::string method_;
  std::string target_;
  std::string path_;
  std::string raw_query_;
  Values query_;
  httpmsg::Headers headers_;
  std::string host_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> path_values_;
  std::string pattern_;
  std::string remote_ip_;
  int remote_port_ = 0;
  bool tls_ = false;
  int version_ = 11;
  Context context_ = Context::Background();
};

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_REQUEST_H_
