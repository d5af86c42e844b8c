/*
 * Serves in-memory bytes over HTTP, whole or in pieces. FileServer turns a URL path into a name in
 * the embedded tree, then passes folders to ServeListing and files to ServeContent, with the type
 * found by ContentTypeFor. ServeContent has ParseRange sort the "Range" field into one of three
 * outcomes, then sends the whole buffer, an error, one slice or, through ServeMultipart, several.
 * Header fields are set before the status or body is written.
 */
#include "httpserver/content.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/html.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/url.h"
#include "httpserver/target.h"

namespace brm::httpserver {
namespace {

// ParseRange builds only slices of at least one byte that end inside the buffer; ContentRange
// relies on this when it subtracts 1 from the length.
struct ByteRange {
  size_t first = 0;
  size_t length = 0;
};

// What a "Range" field asks of a buffer of size bytes.
struct RangeRequest {
  // Starting at kIgnore lets ParseRange give up at any point by returning its untouched result.
  // ranges is filled only for kRanges.
  enum Kind { kIgnore, kUnsatisfiable, kRanges } kind = kIgnore;
  std::vector<ByteRange> ranges;
};

// Signs and inner dashes fail here: "1-2-3" is split at its first dash, leaving "2-3". An empty
// string fails too, so a caller that allows a missing number must test for it first.
std::optional<uint64_t> Digits(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(),
                                [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return ParseUint(s);
}

RangeRequest ParseRange(std::string_view field, size_t size) {
  RangeRequest out;
  field = TrimSpace(field);
  size_t eq = field.find('=');
  if (eq == std::string_view::npos ||
      !EqualFoldAscii(TrimSpace(field.substr(0, eq)), "bytes")) {
    return out;
  }
  // Counts non-empty elements, also those dropped below as unsatisfiable. It tells a list that
  // asks for nothing, such as "bytes=,", which is ignored, from one that cannot be met, which gets
  // 416.
  size_t specs = 0;
  std::vector<ByteRange> satisfiable;
  for (const std::string& element : Split(field.substr(eq + 1), ",")) {
    std::string_view spec = TrimSpace(element);
    if (spec.empty()) continue;
    if (++specs > kMaxRanges) return out;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return out;
    std::string_view a = TrimSpace(spec.substr(0, dash));
    std::string_view b = TrimSpace(spec.substr(dash + 1));
    if (a.empty()) {
      // "-n": the last n bytes.
      std::optional<uint64_t> n = Digits(b);
      if (!n) return out;
      if (*n == 0 || size == 0) continue;
      // A suffix longer than the buffer means all of it: "-30" of 10 bytes gives first 0 and
      // length 10. The minimum is taken in 64 bits, so the cast loses nothing.
      size_t len = static_cast<size_t>(std::min<uint64_t>(*n, size));
      satisfiable.push_back({size - len, len});
      continue;
    }
    std::optional<uint64_t> first = Digits(a);
    if (!first) return out;
    // An empty buffer has no last byte, and size - 1 would wrap. The 0 is never used for a slice,
    // as the check against size below then drops every range.
    uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
      std::optional<uint64_t> l = Digits(b);
      // The order is checked before the end is clamped, so "5-2" spoils the whole field, while
      // "20-30" of 10 bytes is well formed and merely dropped.
      if (!l || *l < *first) return out;
      last = std::min<uint64_t>(*l, last);
    }
    // Past this check first <= last holds, so the length cannot wrap: "8-100" of 10 bytes has last
    // cut to 9 and length 9 - 8 + 1 = 2.
    if (*first >= size) continue;
    satisfiable.push_back(
        {static_cast<size_t>(*first), static_cast<size_t>(last - *first + 1)});
  }
  if (specs == 0) return out;
  if (satisfiable.empty()) {
    out.kind = RangeRequest::kUnsatisfiable;
    return out;
  }
  // Only a copy is sorted, because the parts must go out in the order asked.
  std::vector<ByteRange> sorted = satisfiable;
  std::sort(
      sorted.begin(), sorted.end(),
      [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    // After sorting, comparing neighbours is enough to find any overlap. "0-5,3-8" fails as 3 < 0
    // + 6, while the touching "0-1,2-3" passes as 2 is not below 0 + 2.
    if (sorted[i].first < sorted[i - 1].first + sorted[i - 1].length) {
      return out;  // overlapping ranges are ignored
    }
  }
  out.kind = RangeRequest::kRanges;
  out.ranges = std::move(satisfiable);
  return out;
}

std::string ContentRange(const ByteRange& r, size_t size) {
  return "bytes " + std::to_string(r.first) + "-" +
         std::to_string(r.first + r.length - 1) + "/" + std::to_string(size);
}

// Builds every part head before sending anything, since Content-Length must cover heads, slices
// and tail. The write loop must send exactly the pieces counted here.
void ServeMultipart(ResponseWriter& w, const std::vector<ByteRange>& ranges,
                    std::string_view data) {
  std::string boundary = RandomHex(15);
  // Read before the field is replaced by the multipart type below; each part repeats the original
  // type.
  std::string type = w.headers().Value("Content-Type");
  std::vector<std::string> part_heads;
  size_t total = 0;
  for (const ByteRange& r : ranges) {
    // The line break before a delimiter belongs to the delimiter, not to the preceding slice, so
    // the first part has none.
    std::string head = part_heads.empty() ? "--" : "\r\n--";
    head += boundary;
    head += "\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    head += "Content-Range: " + ContentRange(r, data.size()) + "\r\n\r\n";
    total += head.size() + r.length;
    part_heads.push_back(std::move(head));
  }
  std::string tail = "\r\n--" + boundary + "--\r\n";
  total += tail.size();
  httpmsg::Headers& h = w.headers();
  h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.Set("Content-Length", std::to_string(total));
  w.WriteHeader(206);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!w.Write(part_heads[i]).ok()) return;
    if (!w.Write(data.substr(ranges[i].first, ranges[i].length)).ok()) return;
  }
  (void)w.Write(tail);
}

}  // namespace

void ServeContent(ResponseWriter& w, const Request& r,
                  std::string_view content_type, std::string_view data) {
  httpmsg::Headers& h = w.headers();
  if (!content_type.empty()) h.Set("Content-Type", content_type);
  std::string field = r.Header("Range");
  RangeRequest ranges;
  if (!field.empty() && (r.method() == "GET" || r.method() == "HEAD")) {
    ranges = ParseRange(field, data.size());
  }
  switch (ranges.kind) {
    case RangeRequest::kIgnore:
      h.Set("Accept-Ranges", "bytes");
      h.Set("Content-Length", std::to_string(data.size()));
      w.WriteHeader(200);
      (void)w.Write(data);
      return;
    case RangeRequest::kUnsatisfiable:
      // Set ahead of WriteError, which sends the answer.
      h.Set("Content-Range", "bytes */" + std::to_string(data.size()));
      WriteError(w, 416, "requested range not satisfiable");
      return;
    case RangeRequest::kRanges:
      break;
  }
  h.Set("Accept-Ranges", "bytes");
  if (ranges.ranges.size() > 1) {
    ServeMultipart(w, ranges.ranges, data);
    return;
  }
  const ByteRange& one = ranges.ranges.front();
  h.Set("Content-Range", ContentRange(one, data.size()));
  h.Set("Content-Length", std::to_string(one.length));
  w.WriteHeader(206);
  (void)w.Write(data.substr(one.first, one.length));
}

std::string_view ContentTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"avif", "image/avif"},
      {"css", "text/css; charset=utf-8"},
      {"gif", "image/gif"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"md", "text/markdown; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"otf", "font/otf"},
      {"pbf", "application/x-protobuf"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "text/xml; charset=utf-8"},
  };
  size_t slash = name.rfind('/');
  std::string_view base =
      slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Only the text after the last dot counts: "archive.tar.gz" is looked up as "gz", which is not
  // in the table.
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = AsciiLower(base.substr(dot + 1));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

namespace {

void ServeListing(ResponseWriter& w, const Request& r,
                  const std::vector<embed::DirEntry>& entries) {
  std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<title>" +
                     html::EscapeString(r.path()) + "</title>\n<pre>\n";
  for (const embed::DirEntry& e : entries) {
    std::string name = e.name + (e.is_dir ? "/" : "");
    // The name is escaped for the URL first and for HTML second: "x&y<.txt" becomes "x&y%3C.txt",
    // then "x&amp;y%3C.txt". The folder slash is added after PathEscape so that it stays a
    // separator.
    std::string href = "./" + PathEscape(e.name) + (e.is_dir ? "/" : "");
    page += "<a href=\"" + html::EscapeString(href) + "\">" +
            html::EscapeString(name) + "</a>\n";
  }
  page += "</pre>\n";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  (void)w.Write(page);
}

}  // namespace

Handler FileServer(embed::Tree tree, std::string prefix) {
  return [tree = std::move(tree), prefix = std::move(prefix)](ResponseWriter& w,
                                                              Request& r) {
    std::string_view path = r.path();
    // substr clamps to the path's length, so a path shorter than prefix simply compares unequal.
    if (path.substr(0, prefix.size()) != prefix) {
      return WriteError(w, 404, "404 page not found");
    }
    // Decoding comes before ValidPath, so "%2e%2e" is judged as "..".
    std::string name = UnescapeSegment(path.substr(prefix.size()));
    bool folder_form = name.empty() || name.back() == '/';
    // Drops one slash, so "js/" is looked up as "js"; folder_form remembers that it was there. An
    // empty rest becomes ".", the root of the tree.
    if (folder_form && !name.empty()) name.pop_back();
    if (name.empty()) name = ".";
    if (name != "." && !embed::ValidPath(name)) {
      return WriteError(w, 404, "404 page not found");
    }
    if (tree.IsDir(name)) {
      // Without the final slash a browser would resolve the listing's "./" links against the
      // parent folder.
      if (!folder_form) return Redirect(w, std::string(path) + "/", 301);
      auto entries = tree.List(name);
      if (!entries.ok()) return WriteError(w, 404, "404 page not found");
      return ServeListing(w, r, *entries);
    }
    std::optional<std::string_view> file = tree.Find(name);
    if (folder_form || !file) return WriteError(w, 404, "404 page not found");
    ServeContent(w, r, ContentTypeFor(name), *file);
  };
}

}  // namespace brm::httpserver
