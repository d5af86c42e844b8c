/*
 * Parses, escapes, resolves and prints URLs, and handles query values and host:port addresses.
 * ParseURL cuts off the fragment; ParseParts then takes scheme, query, authority and path in that
 * order, and Unescape decodes the pieces under the Mode of their part. ShouldEscape is the one
 * table behind Escape, ValidEncoded and the host checks of Unescape, so a change there moves both
 * reading and writing. Path and fragment are stored decoded, with the raw spelling beside them
 * when the default escaping would not reproduce it.
 */
#include "base/url.h"

#include <algorithm>

#include "base/strings.h"

namespace brm {

namespace {

// The parts of a URL that escaping treats differently (url.h lists what
// each keeps).
enum class Mode {
  kPath,
  kPathSegment,
  kHost,
  // The part of a bracketed host from "%25" up to the closing "]".
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// The caller must have checked IsHex: another byte gives a meaningless number.
int Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Which bytes must be escaped in each part.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Brackets and colons stay plain for IPv6 literals and ports. Quotes and angle brackets stay
  // too, because Unescape refuses their escaped form in a host.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // These bytes are delimiters somewhere in a URL, so the answer depends on the part. Host and
      // zone leave the switch and reach the final return, which escapes "/", "?" and "@" there.
      switch (mode) {
        case Mode::kPath:
          // Only "?" would end the path early; "/" stays as the separator.
          return c == '?';
        case Mode::kPathSegment:
          // A segment is a single element, so a "/" inside it must be escaped or it would split in
          // two.
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          // These would end the user information or, for ":", split the name from the password.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  // What is left includes "%", space, control bytes and bytes from 0x80 up.
  return true;
}

Error EscapeError(std::string_view s) {
  return Error("invalid URL escape " + Quote(s));
}

Error InvalidHostError(std::string_view s) {
  return Error("invalid character " + Quote(s) + " in host name");
}

// Works in two passes: the first refuses malformed or forbidden input, so the second can decode
// without any checks. A change to what the first lets through must keep two hex digits after every
// "%".
Result<std::string> Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      // Catches a "%" too near the end as well as bad digits. substr clamps, so the message shows
      // what there is: "%4" for a text ending in "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      std::string_view esc = s.substr(i, 3);
      // A first digit below 8 means an ASCII byte, which a host must spell plainly: "%41" is
      // refused, "%C3" passes. "%25" is the one exception.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return EscapeError(esc);
      }
      if (mode == Mode::kZone) {
        unsigned char v = Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]);
        // A zone may escape only "%", a space, or a byte that a host could hold plainly: "%20"
        // passes, "%2F" is refused.
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return EscapeError(esc);
        }
      }
      i += 3;
      continue;
    }
    // Bytes from 0x80 up pass, so a UTF-8 name can stand unescaped; an ASCII byte outside the
    // table, such as a space, is refused.
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 &&
        ShouldEscape(c, mode)) {
      return InvalidHostError(s.substr(i, 1));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      // "+" means a space only in a query; a literal plus arrives there as "%2B".
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The bytes are taken as unsigned, because the shift below indexes kHex: 0xC3 gives 12 and 3,
  // written "%C3".
  for (unsigned char c : s) {
    // The reverse of the "+" rule in Unescape: "a b&" becomes "a+b%26".
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Whether s may stand as the escaped form of its part: every byte is one
// that mode keeps, a "%", or one of "!$&'()*+,;=:@[]".
bool ValidEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        // Brackets pass although Escape would write them as "%5B" and "%5D", so a raw spelling
        // that has them is kept. The digits after a "%" are not looked at here; callers run
        // Unescape for that.
        continue;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Takes the port with its colon. Nothing at all and a bare ":" both pass, and the number has no
// upper limit.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool HasCtlByte(std::string_view s) {
  // With a signed char, bytes from 0x80 up would be negative and count as control bytes.
  for (unsigned char c : s) {
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

// "@" is allowed because ParseAuthority splits at the last one, which can leave others in here.
// "%" is allowed too; Unescape checks its digits later.
bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Splits off "scheme:"; a text that does not start with a scheme has none.
Result<std::pair<std::string, std::string_view>> GetScheme(
    std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme starts with a letter, so "1a:b" has none and the whole text is returned as the
      // rest.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      // The scheme is a copy, but the rest is a view into raw and lives only as long as raw does.
      return std::pair<std::string, std::string_view>(
          std::string(raw.substr(0, i)), raw.substr(i + 1));
    }
    break;
  }
  return std::pair<std::string, std::string_view>("", raw);
}

// Checks the port and decodes the host, returning both together. For "[fe80::1%25en0]:80" the
// three pieces "[fe80::1", "%25en0" and "]:80" are decoded apart, as the zone permits escapes the
// others do not; the result is "[fe80::1%en0]:80".
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    // After the "]" only a port may follow, so "[::1]x" is refused.
    if (!ValidOptionalPort(colon_port)) {
      return Error("invalid port " + Quote(colon_port) + " after host");
    }
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      BRM_ASSIGN_OR_RETURN(std::string h1,
                           Unescape(host.substr(0, zone), Mode::kHost));
      BRM_ASSIGN_OR_RETURN(
          std::string h2,
          Unescape(host.substr(zone, close - zone), Mode::kZone));
      BRM_ASSIGN_OR_RETURN(std::string h3,
                           Unescape(host.substr(close), Mode::kHost));
      return h1 + h2 + h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Only the text after the last colon has to be a port.
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Error("invalid port " + Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Mode::kHost);
}

Result<void> ParseAuthority(std::string_view authority, URL& url) {
  // The last "@" ends the user information, so "a@b@h" is user "a@b" at host "h".
  size_t at = authority.rfind('@');
  std::string_view host_part =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  BRM_ASSIGN_OR_RETURN(url.host, ParseHost(host_part));
  if (at == std::string_view::npos) return Ok();
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Error("net/url: invalid userinfo");
  UserInfo user;
  // The first colon separates the password, which may hold more of them: "u:p:q" has password
  // "p:q".
  size_t colon = info.find(':');
  BRM_ASSIGN_OR_RETURN(user.username,
                       Unescape(info.substr(0, colon), Mode::kUserPassword));
  if (colon != std::string_view::npos) {
    BRM_ASSIGN_OR_RETURN(user.password,
                         Unescape(info.substr(colon + 1), Mode::kUserPassword));
    // Keeps "u:" apart from "u": both have an empty password, but only the first prints its colon
    // again.
    user.has_password = true;
  }
  url.user = std::move(user);
  return Ok();
}

Result<void> SetPath(URL& url, std::string_view p) {
  // "/a%2Fb" decodes to "/a/b", which would be written back as "/a/b"; the spellings differ, so
  // raw_path keeps "/a%2Fb".
  BRM_ASSIGN_OR_RETURN(url.path, Unescape(p, Mode::kPath));
  // raw_path is only a hint, kept when the default escaping differs.
  url.raw_path = Escape(url.path, Mode::kPath) == p ? "" : std::string(p);
  return Ok();
}

Result<void> SetFragment(URL& url, std::string_view f) {
  BRM_ASSIGN_OR_RETURN(url.fragment, Unescape(f, Mode::kFragment));
  url.raw_fragment =
      Escape(url.fragment, Mode::kFragment) == f ? "" : std::string(f);
  return Ok();
}

Result<URL> ParseParts(std::string_view raw, bool via_request) {
  if (HasCtlByte(raw)) {
    return Error("net/url: invalid control character in URL");
  }
  if (raw.empty() && via_request) return Error("empty url");
  URL url;
  // The request target that stands for the whole server, as in an HTTP OPTIONS request.
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  BRM_ASSIGN_OR_RETURN(auto split, GetScheme(raw));
  url.scheme = AsciiLower(split.first);
  std::string_view rest = split.second;

  if (!rest.empty() && rest.back() == '?' &&
      std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  bool slash = !rest.empty() && rest[0] == '/';
  if (!slash) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      url.opaque = std::string(rest);
      return url;
    }
    // A request target without a scheme has to start with "/".
    if (via_request) return Error("invalid URI for request");
    // "cache_object:foo/bar" must not read as a relative path.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }

  // "//" opens an authority after a scheme or in a plain reference. Without a scheme, "///x" and
  // any request target starting with "//" stay paths.
  bool two_slashes = rest.substr(0, 2) == "//";
  if ((!url.scheme.empty() || (!via_request && rest.substr(0, 3) != "///")) &&
      two_slashes) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t s = authority.find('/'); s != std::string_view::npos) {
      rest = authority.substr(s);
      authority = authority.substr(0, s);
    }
    BRM_RETURN_IF_ERROR(ParseAuthority(authority, url));
  } else if (!url.scheme.empty() && slash) {
    // Remembers that "file:/x" had no "//", so String does not add it.
    url.omit_host = true;
  }
  BRM_RETURN_IF_ERROR(SetPath(url, rest));
  return url;
}

Error ParseError(std::string_view raw, const Error& cause) {
  return Error("parse " + Quote(raw) + ": " + cause.text(), cause);
}

// Merges a reference path into a base path (RFC 3986 section 5.2.3) and
// removes dot segments (section 5.2.4); a final "." or ".." leaves a final
// "/".
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    // The reference replaces what follows the last slash of the base: "/a/b" with "c" gives
    // "/a/c".
    size_t i = base.rfind('/');
    full = std::string(i == std::string_view::npos ? std::string_view()
                                                   : base.substr(0, i + 1));
    full += ref;
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  // dst starts with the slash that every result has, and first tells that no separator is due yet.
  // An absolute path starts with an empty element, so dst then begins with "//" until the end:
  // "/a/b/../c" goes through "//a/b" and "//a" to "//a/c".
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t s = remaining.find('/');
    found = s != std::string_view::npos;
    elem = remaining.substr(0, s);
    remaining = found ? remaining.substr(s + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Drops the last element. With none left, dst falls back to "/", so extra ".." elements
      // cannot climb above the root.
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');
  // Removes the doubled slash left by the empty first element or by a leading ".".
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

// Gives the first value of key. A missing key also reads as empty; Has tells the two apart.
std::string Values::Get(std::string_view key) const {
  for (const auto& [k, vs] : entries_) {
    if (k == key) return vs.empty() ? "" : vs.front();
  }
  return "";
}

std::vector<std::string> Values::GetAll(std::string_view key) const {
  for (const auto& [k, vs] : entries_) {
    if (k == key) return vs;
  }
  return {};
}

bool Values::Has(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return true;
  }
  return false;
}

// Appends to the entry key already has, so its values stay together in the order they were added.
void Values::Add(std::string_view key, std::string_view value) {
  for (auto& [k, vs] : entries_) {
    if (k == key) {
      vs.emplace_back(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key),
                        std::vector<std::string>{std::string(value)});
}

void Values::Set(std::string_view key, std::string_view value) {
  for (auto& [k, vs] : entries_) {
    if (k == key) {
      vs = {std::string(value)};
      return;
    }
  }
  Add(key, value);
}

void Values::Del(std::string_view key) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.first == key; }),
                 entries_.end());
}

// A key whose list of values is empty does not appear in the output.
std::string Values::Encode() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [k, vs] : entries_) {
    for (const auto& v : vs) pairs.emplace_back(k, v);
  }
  return EscapeQueryValues(pairs);
}

// Keeps going past a bad pair: the good ones land in values while error tells that something was
// skipped. "a=1;b=2&c=3" yields only c and an error.
ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view key = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view()
                                          : query.substr(amp + 1);
    if (key.find(';') != std::string_view::npos) {
      // Replaces an error noted earlier, whereas a bad escape below is noted only when there is
      // none yet.
      out.error = Error("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    size_t eq = key.find('=');
    // Has to be cut before key is shortened to the name. "a" and "a=" both give an empty value;
    // "a=b=c" gives "b=c".
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : key.substr(eq + 1);
    key = key.substr(0, eq);
    auto k = QueryUnescape(key);
    if (!k.ok()) {
      if (!out.error) out.error = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v.ok()) {
      if (!out.error) out.error = v.error();
      continue;
    }
    out.values.Add(*k, *v);
  }
  return out;
}

std::string UserInfo::String() const {
  std::string s = Escape(username, Mode::kUserPassword);
  if (has_password) s += ":" + Escape(password, Mode::kUserPassword);
  return s;
}

namespace {
// Returns views into host, without the brackets of an IPv6 literal. "[::1]:80" gives "::1" and
// "80"; in "[::1]" the last colon is followed by "1]", which is no port, so the port is empty.
std::pair<std::string_view, std::string_view> SplitURLHostPort(
    std::string_view host) {
  std::string_view port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos &&
      ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}
}  // namespace

std::string URL::Hostname() const {
  return std::string(SplitURLHostPort(host).first);
}

std::string URL::Port() const {
  return std::string(SplitURLHostPort(host).second);
}

// Prefers raw_path, but only while it still decodes to path, so a caller that changes path alone
// does not get the old spelling back.
std::string URL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p.ok() && *p == path) return raw_path;
  }
  // The default escaping would turn this into "%2A".
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    if (f.ok() && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) buf += "//";
        if (user) {
          buf += user->String();
          buf.push_back('@');
        }
        // The "%" before a zone, decoded by ParseHost, becomes "%25" again here.
        if (!host.empty()) buf += Escape(host, Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    // Without this slash a path "a" would run into the host name.
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // "./" keeps a colon in the first segment from reading as a scheme.
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

// The form for an HTTP request line: no fragment, and "/" for an empty path. An opaque part that
// starts with "//" gets its scheme back in front.
std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

// Pairs that ParseQuery could not read are left out without notice.
Values URL::Query() const { return ParseQuery(raw_query).values; }

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  // A reference with its own scheme or authority takes nothing more from the base; only its dot
  // segments are removed.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    (void)SetPath(url, ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  // An empty reference, or one with just a fragment, stays on the same document and so keeps the
  // base query. The base fragment is kept only when ref has none.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.raw_fragment = raw_fragment;
    }
  }
  // An opaque base has no path to merge with, so its opaque text is taken whole.
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  // The paths are merged in escaped form below, so a "%2F" inside an element is not mistaken for a
  // separator.
  url.host = host;
  url.user = user;
  (void)SetPath(url, ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

Result<URL> URL::Parse(std::string_view ref) const {
  BRM_ASSIGN_OR_RETURN(URL r, ParseURL(ref));
  return ResolveReference(r);
}

Result<URL> ParseURL(std::string_view text) {
  // The fragment goes first, because a "?" after the "#" belongs to it and does not start a query.
  size_t hash = text.find('#');
  std::string_view u = text.substr(0, hash);
  auto url = ParseParts(u, false);
  if (!url.ok()) return ParseError(u, url.error());
  if (hash == std::string_view::npos) return url;
  std::string_view frag = text.substr(hash + 1);
  if (frag.empty()) return url;
  auto set = SetFragment(*url, frag);
  if (!set.ok()) return ParseError(text, set.error());
  return url;
}

// A "#" gets no special treatment here and stays in the path or query.
Result<URL> ParseRequestURI(std::string_view text) {
  auto url = ParseParts(text, true);
  if (!url.ok()) return ParseError(text, url.error());
  return url;
}

// For one path element: "a/b" becomes "a%2Fb".
std::string PathEscape(std::string_view s) {
  return Escape(s, Mode::kPathSegment);
}

Result<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Mode::kPathSegment);
}

std::string QueryEscape(std::string_view s) {
  return Escape(s, Mode::kQueryComponent);
}

Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

std::string EscapeQueryValues(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(pairs.size());
  for (const auto& p : pairs) sorted.push_back(&p);
  // Sorts pointers so that the strings are not copied. Stability keeps repeated keys in order:
  // b=1, a=2, b=0 becomes "a=2&b=1&b=0".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* p : sorted) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(p->first);
    out.push_back('=');
    out += QueryEscape(p->second);
  }
  return out;
}

// Splits at the last colon. A host with colons of its own must be in brackets, which are removed:
// "[::1]:80" gives "::1" and "80". Either side may be empty, and the port is not checked to be a
// number, so "h:http" passes.
Result<std::pair<std::string, std::string>> SplitHostPort(
    std::string_view hostport) {
  auto addr_error = [&](std::string_view why) {
    std::string text(why);
    if (!hostport.empty()) text = "address " + Excerpt(hostport) + ": " + text;
    return Error(text);
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return addr_error(kMissingPort);
  std::string_view host;
  size_t j = 0, k = 0;
  if (hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) {
      return addr_error("missing ']' in address");
    }
    if (end + 1 == hostport.size()) return addr_error(kMissingPort);
    // The last colon must directly follow the bracket: "[::1]:80:90" has too many colons, and
    // "[::1]x:80" has no port.
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return addr_error(kTooManyColons);
      return addr_error(kMissingPort);
    }
    host = hostport.substr(1, end - 1);
    // The searches for stray brackets start after the pair already matched: j passes the opening
    // one and k the closing one.
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    if (host.find(':') != std::string_view::npos) {
      return addr_error(kTooManyColons);
    }
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) {
    return addr_error("unexpected '[' in address");
  }
  if (hostport.substr(k).find(']') != std::string_view::npos) {
    return addr_error("unexpected ']' in address");
  }
  return std::pair<std::string, std::string>(
      std::string(host), std::string(hostport.substr(i + 1)));
}

// Brackets a host that has a colon, so that SplitHostPort can find the port again: "::1" and "80"
// give "[::1]:80". A host already in brackets would get a second pair.
std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace brm
