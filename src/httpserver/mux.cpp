#include "httpserver/mux.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/strings.h"
#include "httpserver/target.h"

namespace brm::httpserver {
namespace {

// How the requests of one pattern relate to those of another.
enum class Rel {
  kEquivalent,    // the same requests
  kMoreSpecific,  // a strict subset
  kMoreGeneral,   // a strict superset
  kDisjoint,      // no request in common
  kOverlaps,      // some in common, neither contains the other
};

// Combines the relations of two parts of the patterns (method, segments)
// into the relation of the whole.
Rel Combine(Rel a, Rel b) {
  if (a == Rel::kDisjoint || b == Rel::kDisjoint) return Rel::kDisjoint;
  if (a == Rel::kEquivalent) return b;
  if (b == Rel::kEquivalent) return a;
  if (a == b) return a;
  return Rel::kOverlaps;
}

bool IsWildcardName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

[[noreturn]] void Malformed(std::string_view pattern, std::string_view why) {
  throw std::invalid_argument("httpserver: pattern \"" + std::string(pattern) +
                              "\": " + std::string(why));
}

// The escaped segments of a path that begins with "/": "/" is {""}, "/a/"
// is {"a", ""}.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out;
}

// The cleaned form of an escaped path, or "" when it is clean already: no
// empty segment but a final one (the trailing "/"), no "." or ".." segment,
// escaped or not. ".." removes the segment before it; the trailing "/"
// stays when the path had one.
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segs = SplitPath(path);
  bool dirty = false;
  std::vector<std::string_view> out;
  for (size_t i = 0; i < segs.size(); ++i) {
    bool last = i + 1 == segs.size();
    std::string value = UnescapeSegment(segs[i]);
    if (value.empty()) {
      if (!last) dirty = true;
    } else if (value == ".") {
      dirty = true;
    } else if (value == "..") {
      dirty = true;
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(segs[i]);
    }
  }
  if (!dirty) return "";
  std::string clean = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) clean += '/';
    clean += out[i];
  }
  if (!out.empty() && path.back() == '/') clean += '/';
  return clean;
}

// A path made into a "Location" value: bytes that may not stand raw in a
// URL path are escaped, so that a redirect can never name another host (a
// raw "\" after the first "/" reads as "//" to browsers).
std::string LocationFor(std::string_view path, std::string_view raw_query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') ||
                std::string_view("-._~!$&'()*+,;=:@/%").find(c) !=
                    std::string_view::npos;
    if (keep) {
      out += c;
    } else {
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  if (!raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

}  // namespace

namespace mux_internal {

struct Route {
  struct Segment {
    bool wildcard = false;
    std::string text;  // the literal (unescaped), or the wildcard's name
  };

  std::string pattern;
  std::string method;
  std::vector<Segment> segments;
  // The pattern ends in "/" or "{name...}": it takes one or more further
  // segments (the one after a trailing "/" may be empty).
  bool rest = false;
  std::string rest_name;  // "" for a subtree
  Handler handler;
  Lane lane = Lane::kGeneral;

  bool MethodMatches(std::string_view m) const {
    return method == m || (method == "GET" && m == "HEAD");
  }

  // Whether the unescaped segments match; stores wildcard values in r.
  bool PathMatches(const std::vector<std::string>& segs) const {
    size_t n = segments.size();
    if (rest ? segs.size() <= n : segs.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      const Segment& s = segments[i];
      if (s.wildcard ? segs[i].empty() : segs[i] != s.text) return false;
    }
    return true;
  }

  void SetValues(const std::vector<std::string>& segs, Request& r) const {
    for (size_t i = 0; i < segments.size(); ++i) {
      if (segments[i].wildcard) r.SetPathValue(segments[i].text, segs[i]);
    }
    if (rest && !rest_name.empty()) {
      std::string value;
      for (size_t i = segments.size(); i < segs.size(); ++i) {
        if (i > segments.size()) value += '/';
        value += segs[i];
      }
      r.SetPathValue(rest_name, std::move(value));
    }
  }
};

}  // namespace mux_internal

using mux_internal::Route;

struct Mux::Match {
  const mux_internal::Route* route = nullptr;
  std::vector<std::string> segments;  // unescaped
  std::string redirect;               // a Location to send with 301
  std::string allow;                  // for 405
};

Mux::Mux() = default;
Mux::~Mux() = default;

namespace {

Rel CompareSegment(const Route::Segment& a, const Route::Segment& b) {
  if (!a.wildcard && !b.wildcard) {
    return a.text == b.text ? Rel::kEquivalent : Rel::kDisjoint;
  }
  if (a.wildcard && b.wildcard) return Rel::kEquivalent;
  // A wildcard never takes the empty final segment that "{$}" stands for.
  const Route::Segment& literal = a.wildcard ? b : a;
  if (literal.text.empty()) return Rel::kDisjoint;
  return a.wildcard ? Rel::kMoreGeneral : Rel::kMoreSpecific;
}

// The relation of a's paths to b's.
Rel CompareSegments(const Route* a, const Route* b) {
  size_t na = a->segments.size(), nb = b->segments.size();
  Rel rel = Rel::kEquivalent;
  for (size_t i = 0; i < std::min(na, nb); ++i) {
    rel = Combine(rel, CompareSegment(a->segments[i], b->segments[i]));
    if (rel == Rel::kDisjoint) return rel;
  }
  if (na == nb) return a->rest == b->rest ? rel : Rel::kDisjoint;
  // The pattern with fewer fixed segments takes the other's extra segments
  // only through its rest, which takes any one or more.
  if (na < nb)
    return a->rest ? Combine(rel, Rel::kMoreGeneral) : Rel::kDisjoint;
  return b->rest ? Combine(rel, Rel::kMoreSpecific) : Rel::kDisjoint;
}

Rel CompareMethods(const Route* a, const Route* b) {
  if (a->method == b->method) return Rel::kEquivalent;
  if (a->method == "HEAD" && b->method == "GET") return Rel::kMoreSpecific;
  if (a->method == "GET" && b->method == "HEAD") return Rel::kMoreGeneral;
  return Rel::kDisjoint;
}

Rel Compare(const Route* a, const Route* b) {
  Rel m = CompareMethods(a, b);
  if (m == Rel::kDisjoint) return m;
  return Combine(m, CompareSegments(a, b));
}

std::unique_ptr<Route> ParsePattern(std::string_view pattern) {
  auto route = std::make_unique<Route>();
  route->pattern = std::string(pattern);
  size_t blank = pattern.find(' ');
  if (blank == std::string_view::npos || blank == 0) {
    Malformed(pattern, "want a method, one blank and a path");
  }
  std::string_view method = pattern.substr(0, blank);
  std::string_view path = pattern.substr(blank + 1);
  if (!IsToken(method)) {
    Malformed(pattern, "bad method");
  }
  if (path.empty() || path.front() != '/') {
    Malformed(pattern, "the path must begin with \"/\"");
  }
  auto escapes_ok = ParseTarget(path);
  if (!escapes_ok.ok()) Malformed(pattern, escapes_ok.error().text());
  route->method = std::string(method);

  std::vector<std::string_view> segs = SplitPath(path);
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    bool last = i + 1 == segs.size();
    if (seg.empty()) {
      if (!last) Malformed(pattern, "empty path segment");
      route->rest = true;
      break;
    }
    if (seg.front() != '{') {
      if (seg.find_first_of("{}") != std::string_view::npos) {
        Malformed(pattern, "a wildcard must be a whole segment");
      }
      route->segments.push_back({false, UnescapeSegment(seg)});
      continue;
    }
    if (seg.back() != '}') Malformed(pattern, "unclosed wildcard");
    std::string_view name = seg.substr(1, seg.size() - 2);
    if (name == "$") {
      if (!last) Malformed(pattern, "{$} must end the path");
      route->segments.push_back({false, ""});
      continue;
    }
    bool multi = name.size() > 3 && name.substr(name.size() - 3) == "...";
    if (multi) name.remove_suffix(3);
    if (!IsWildcardName(name)) Malformed(pattern, "bad wildcard name");
    if (!names.insert(std::string(name)).second) {
      Malformed(pattern, "wildcard name used twice");
    }
    if (multi) {
      if (!last) Malformed(pattern, "{name...} must end the path");
      route->rest = true;
      route->rest_name = std::string(name);
    } else {
      route->segments.push_back({true, std::string(name)});
    }
  }
  return route;
}

}  // namespace

void Mux::Handle(std::string_view pattern, Handler handler, Lane lane) {
  if (!handler) Malformed(pattern, "no handler");
  std::unique_ptr<Route> route = ParsePattern(pattern);
  route->handler = std::move(handler);
  route->lane = lane;
  // routes_ is ordered so that every route comes before the routes more
  // general than it; a new route goes right before the first of those.
  // Every route more specific than it is then already in front, because
  // it is more specific than each of those general ones too.
  size_t at = routes_.size();
  for (size_t i = 0; i < routes_.size(); ++i) {
    Rel rel = Compare(route.get(), routes_[i].get());
    if (rel == Rel::kEquivalent || rel == Rel::kOverlaps) {
      throw std::invalid_argument("httpserver: pattern \"" + route->pattern +
                                  "\" conflicts with \"" + routes_[i]->pattern +
                                  "\"");
    }
    if (rel == Rel::kMoreSpecific && at == routes_.size()) at = i;
  }
  routes_.insert(routes_.begin() + static_cast<ptrdiff_t>(at),
                 std::move(route));
}

Mux::Match Mux::Find(const Request& r) const {
  Match m;
  std::string clean = CleanPath(r.path());
  if (!clean.empty()) {
    m.redirect = LocationFor(clean, r.raw_query());
    return m;
  }
  for (std::string_view seg : SplitPath(r.path())) {
    m.segments.push_back(UnescapeSegment(seg));
  }
  for (const auto& route : routes_) {
    if (route->MethodMatches(r.method()) && route->PathMatches(m.segments)) {
      m.route = route.get();
      return m;
    }
  }
  if (!m.segments.back().empty()) {
    std::vector<std::string> with_slash = m.segments;
    with_slash.emplace_back();
    for (const auto& route : routes_) {
      if (route->MethodMatches(r.method()) && route->PathMatches(with_slash)) {
        m.redirect = LocationFor(r.path() + "/", r.raw_query());
        return m;
      }
    }
  }
  std::set<std::string> methods;
  for (const auto& route : routes_) {
    if (route->PathMatches(m.segments)) {
      methods.insert(route->method);
      if (route->method == "GET") methods.insert("HEAD");
    }
  }
  m.allow =
      Join(std::vector<std::string>(methods.begin(), methods.end()), ", ");
  return m;
}

void Mux::ServeHTTP(ResponseWriter& w, Request& r) const {
  Match m = Find(r);
  if (m.route != nullptr) {
    m.route->SetValues(m.segments, r);
    r.set_pattern(m.route->pattern);
    m.route->handler(w, r);
  } else if (!m.redirect.empty()) {
    Redirect(w, m.redirect, 301);
  } else if (!m.allow.empty()) {
    w.headers().Set("Allow", m.allow);
    WriteError(w, 405, "method not allowed");
  } else {
    WriteError(w, 404, "404 page not found");
  }
}

Lane Mux::LaneOf(const Request& r) const {
  Match m = Find(r);
  return m.route != nullptr ? m.route->lane : Lane::kQuick;
}

Handler Mux::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace brm::httpserver
