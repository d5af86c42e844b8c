// URLs as the system reads and writes them.
//
// ParseURL splits a URL into its parts (RFC 3986): the scheme, lower-cased;
// the user information; the host with its port as written; the path
// unescaped, its escaped form kept in raw_path when it is not the one
// String() would write; the query as written; the fragment unescaped.
// Errors read `parse "<text>": <reason>`, e.g. `parse ":x": missing protocol
// scheme`. String() writes the parts back in order, keeping the given
// escaped form of the path and fragment when it is a valid one, so a URL can
// be checked, changed and passed on without surprises.
//
// Escaping: letters, digits and "-._~" stay as they are in every part; of
// the other characters a path also keeps "$&+,/:;=@" ("?" is escaped); a
// path segment (PathEscape) keeps "$&+:=@"; user information keeps
// "$&+,;="; a query key or value (QueryEscape) keeps none, and writes " " as
// "+"; a fragment keeps "$&+,/:;=?@!()*"; a host keeps "!$&'()*+,;=:[]<>\"".
// Everything else is written %XX, in upper-case hex.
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

// Query parameters: keys with their values, in the order they were added,
// so a parsed query reads back in order.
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

  // "k=v&k2=v2": keys in byte order, each key's values in the order added,
  // keys and values QueryEscaped.
  std::string Encode() const;

  bool operator==(const Values& o) const { return entries_ == o.entries_; }

 private:
  std::vector<Entry> entries_;
};

// Splits a query at each "&" and each pair at its first "="; keys and
// values are QueryUnescaped and empty pairs skipped. A pair holding ";" or
// a bad escape is skipped too, and an error is returned beside the values
// that did parse: "invalid semicolon separator in query" when any pair held
// ";", otherwise the first bad escape's.
struct ParsedQuery {
  Values values;
  std::optional<Error> error;
};
ParsedQuery ParseQuery(std::string_view query);

struct UserInfo {
  std::string username;
  std::string password;
  bool has_password = false;
  // "user" or "user:password", each escaped for user information.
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
  // otherwise the path's escaping of the file comment.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The URL as text: "scheme:", then "//" with "user@" and the host (when
  // there is a host or user, or a path after a scheme that was not written
  // "scheme:/path"), the escaped path, "?query" and "#fragment". A relative
  // path whose first segment holds ":" gets "./" in front, so that it cannot
  // read as a scheme.
  std::string String() const;
  // The path and query to put on a request line ("/a%20b?x=1"; "/" when the
  // path is empty).
  std::string RequestURI() const;
  // The query parsed leniently (malformed pairs are skipped).
  Values Query() const;
  bool IsAbs() const { return !scheme.empty(); }

  // ref taken relative to this URL (RFC 3986 section 5.2, dot segments
  // removed), as a redirect's Location is.
  URL ResolveReference(const URL& ref) const;
  // Parses ref and resolves it against this URL.
  Result<URL> Parse(std::string_view ref) const;
};

// A URL, absolute or relative, with an optional "#fragment". Errors read
// `parse "<text>": <reason>`.
Result<URL> ParseURL(std::string_view text);
// An absolute URL or an absolute path as it appears on a request line ("*"
// included); no fragment is split off, and a relative path is the error
// "invalid URI for request".
Result<URL> ParseRequestURI(std::string_view text);

// One path segment: "/", ";", "," and "?" are escaped too.
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);
// One query key or value: " " is "+", "+" is "%2B"; QueryUnescape reads
// "+" as " ".
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// Encodes key-value pairs as Values.Encode does: sorted by key (stable, so
// the values of one key stay in order), each part QueryEscaped.
std::string EscapeQueryValues(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// "host:port" or "[v6]:port" split at the last colon (the brackets
// dropped); errors read
// "address <addr>: missing port in address", "... too many colons in
// address", "... missing ']' in address", "... unexpected '[' in address",
// "... unexpected ']' in address".
Result<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view hostport);
// "host:port", with the host in brackets when it holds a colon (an IPv6
// literal): "[::1]:8080".
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace brm

#endif  // BRM_BASE_URL_H_
