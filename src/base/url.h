// URLs as the system reads and writes them, following Go's net/url rules.
//
// ParseURL splits a URL into its parts the way Go's url.Parse does (scheme
// lower-cased, user info, host with port, unescaped path with its raw form
// kept when the escaping is not the default one, query and fragment) and
// fails with Go's texts: `parse "x": missing protocol scheme`. String() gives
// the text back in Go's URL.String form, so a URL can be checked, changed
// and passed on without surprises. The escaping helpers are Go's PathEscape,
// QueryEscape and Values.Encode.
//
// URL and Values are plain values; all functions are pure and thread-safe.
#ifndef BRM_BASE_URL_H_
#define BRM_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace brm {

// Query parameters: keys with their values, in the order they were added
// (Go's url.Values, but ordered, so a parsed query reads back in order).
class Values {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // The first value of key, or "" when there is none.
  std::string Get(std::string_view key) const;
  // Every value of key (empty when absent).
  std::vector<std::string> GetAll(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Appends value to key's values.
  void Add(std::string_view key, std::string_view value);
  // Replaces key's values with the one value.
  void Set(std::string_view key, std::string_view value);
  void Del(std::string_view key);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // Go's Values.Encode: "k=v&k2=v2", keys sorted, each key's values in
  // order, everything QueryEscaped.
  std::string Encode() const;

  bool operator==(const Values& o) const { return entries_ == o.entries_; }

 private:
  std::vector<Entry> entries_;
};

// Go's url.ParseQuery: every key and value is QueryUnescaped; a pair with a
// semicolon or a bad escape is skipped and the first such failure returned
// alongside the values that did parse.
struct ParsedQuery {
  Values values;
  std::optional<Error> error;
};
ParsedQuery ParseQuery(std::string_view query);

struct UserInfo {
  std::string username;
  std::string password;
  bool has_password = false;
  // "user" or "user:password", escaped as Go's Userinfo.String does.
  std::string String() const;
};

struct URL {
  std::string scheme;  // lower-cased, without ":"
  std::string opaque;  // the rest of "scheme:opaque" URLs (no "//")
  std::optional<UserInfo> user;
  std::string host;        // "host", "host:port", "[::1]:port" (as written)
  std::string path;        // unescaped
  std::string raw_path;    // the escaped path when it differs from the default
  bool omit_host = false;  // "scheme:/path": no "//" written back
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;     // escaped, without "?"
  std::string fragment;      // unescaped, without "#"
  std::string raw_fragment;  // the escaped fragment when not the default

  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port digits after the host, or "" when none is given.
  std::string Port() const;
  // The path escaped: raw_path when it is a valid escaping of path,
  // otherwise Go's default escaping.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Go's URL.String.
  std::string String() const;
  // The path and query to put on a request line ("/a%20b?x=1"; "/" when the
  // path is empty).
  std::string RequestURI() const;
  // The query parsed leniently (malformed pairs are skipped).
  Values Query() const;
  bool IsAbs() const { return !scheme.empty(); }

  // Go's URL.ResolveReference: ref taken relative to this URL (RFC 3986
  // section 5.2), as a redirect's Location is.
  URL ResolveReference(const URL& ref) const;
  // Parses ref and resolves it against this URL (Go's URL.Parse).
  Result<URL> Parse(std::string_view ref) const;
};

// Go's url.Parse: a URL, absolute or relative, with an optional fragment.
// Errors read `parse "<text>": <reason>`.
Result<URL> ParseURL(std::string_view text);
// Go's url.ParseRequestURI: an absolute URL or an absolute path as it
// appears on a request line; no fragment is split off.
Result<URL> ParseRequestURI(std::string_view text);

// Go's url.PathEscape / PathUnescape: one path segment ("/" is escaped).
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);
// Go's url.QueryEscape / QueryUnescape: " " is "+", "+" is "%2B".
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// Encodes key-value pairs as Values.Encode does: sorted by key (stable, so
// the values of one key stay in order), each part QueryEscaped.
std::string EscapeQueryValues(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Go's net.SplitHostPort: "host:port", "[v6]:port"; errors read
// "address <addr>: missing port in address", "... too many colons in
// address", "... missing ']' in address", "... unexpected '[' in address",
// "... unexpected ']' in address".
Result<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view hostport);
// Go's net.JoinHostPort: brackets a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace brm

#endif  // BRM_BASE_URL_H_
