// The router: picks the handler of a request by method and path pattern.
//
// A pattern is a method, one blank and a path: "GET /api/search". In the
// path,
//   - a literal segment matches that segment ("/api/search");
//   - "{name}" matches any one non-empty segment ("/api/books/{id}");
//   - "{name...}" as the last segment matches the rest of the path, possibly
//     empty ("/content/{id}/{path...}" takes "/content/x/" with path "");
//   - "{$}" as the last segment matches only the end of a path that ends in
//     "/" ("GET /{$}" matches "/" alone; "/book/{id}/{$}");
//   - a path ending in "/" matches that whole subtree ("GET /static/" takes
//     "/static/", "/static/app.css", "/static/a/b").
// A "GET" pattern also answers HEAD (a "HEAD" pattern for the same path
// wins over it).
//
// Precedence: when several patterns match a request, the most specific one
// wins, whatever the order of registration. A pattern is more specific than
// another when it matches a strict subset of the other's requests (a
// literal segment is more specific than a wildcard in the same place, a
// fixed number of segments than a rest or subtree). Two patterns of the
// same method that overlap without one being more specific (such as
// "/a/{x}" and "/{y}/b", or "/a/{x}" and "/a/{y}") conflict: Handle() throws
// std::invalid_argument, as for a malformed pattern; both are programmer
// errors found at start-up.
//
// Matching works on the escaped path, one segment at a time: each segment
// is unescaped before it is compared with a literal or stored as a
// wildcard's value, so "/api/hf/repos/hf%2Fo%2Fr" gives the single segment
// "hf/o/r", and a rest value joins its unescaped segments with "/".
//
// Before matching, the router answers these itself:
//   - a path with empty segments or with "." or ".." segments (also written
//     as "%2e"), such as "/a/../b", "//x" or "/./": 301 to the cleaned path
//     (query kept; a trailing "/" kept when the path had one), so a handler
//     never sees such segments;
//   - no pattern matches, but the path with "/" appended would ("/static"
//     when "GET /static/" exists): 301 to that path;
//   - some pattern matches the path under other methods only: 405 "method
//     not allowed" with "Allow" listing those methods (HEAD with GET),
//     sorted and joined by ", ";
//   - nothing matches: 404 "404 page not found".
// Every failure answer here is plain text (WriteError).
//
// Lanes: each pattern names the worker lane its requests run on (see
// server.h). kQuick is for handlers that answer in milliseconds and must
// never wait behind long ones (status polls, pages, static files); kGeneral
// for everything else. Answers the router gives itself are quick.
//
// Thread safety: register every pattern before the first request; from
// then on a Mux is only read and may serve any number of threads at once.
#ifndef BRM_HTTPSERVER_MUX_H_
#define BRM_HTTPSERVER_MUX_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/request.h"
#include "httpserver/response.h"

namespace brm::httpserver {

namespace mux_internal {
struct Route;
}  // namespace mux_internal

enum class Lane { kGeneral, kQuick };

class Mux {
 public:
  Mux();
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // Registers handler for pattern. Throws std::invalid_argument for a
  // malformed pattern (no method, a path not beginning with "/", a bad or
  // repeated wildcard name, "{x...}" or "{$}" before the end) or one that
  // conflicts with a pattern registered before.
  void Handle(std::string_view pattern, Handler handler,
              Lane lane = Lane::kGeneral);

  // Routes r: sets its path values and pattern and calls the handler, or
  // answers as described above.
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // The lane the request would run on; cheap, never blocks.
  Lane LaneOf(const Request& r) const;

  // A Handler that calls ServeHTTP. The Mux must outlive it.
  Handler AsHandler() const;

 private:
  struct Match;
  Match Find(const Request& r) const;

  // Kept so that a more specific route always comes before a more general
  // one it overlaps: the first route that matches is the answer.
  std::vector<std::unique_ptr<mux_internal::Route>> routes_;
};

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_MUX_H_
