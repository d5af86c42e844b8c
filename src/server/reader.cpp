/*
 * Builds the reader frame as text and inserts it into an archive page by finding the head and body
 * start tags with regular expressions, without parsing the HTML. A caller makes one nonce and
 * hands the same value to the policy and to FramePage; if the two differ, the browser refuses the
 * frame's scripts. FramePage inserts the head part first and then the bar, each time copying the
 * page into a new string.
 */
#include "server/reader.h"

#include <openssl/evp.h>
#include <re2/re2.h>

#include "base/html.h"
#include "base/random.h"
#include "base/url.h"
#include "server/guard.h"

namespace brm::server {

namespace {

// A multiple of 3, so the Base64 text needs no padding.
constexpr size_t kNonceBytes = 18;

// A head or body start tag, with or without attributes; "<header" is no
// head tag.
const RE2& HeadTag() {
  // Compiled once at first use and never deleted, so it stays valid during program exit.
  static const RE2* re = new RE2("(?i)<head(\\s[^>]*)?>");
  return *re;
}
const RE2& BodyTag() {
  static const RE2* re = new RE2("(?i)<body(\\s[^>]*)?>");
  return *re;
}

// The position right after the first match of re in text, or npos.
size_t After(const RE2& re, std::string_view text) {
  // The match points into text itself, so subtracting the pointers gives an offset: a head tag
  // after a 6-byte html tag ends at 12.
  re2::StringPiece match;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                RE2::UNANCHORED, &match, 1)) {
    return std::string_view::npos;
  }
  return static_cast<size_t>(match.data() - text.data()) + match.size();
}

constexpr std::string_view kBackIcon =
    "<svg viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" "
    "aria-hidden=\"true\"><path d=\"M15 5l-7 7 7 7\"/></svg>";
constexpr std::string_view kAskIcon =
    "<svg viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" "
    "aria-hidden=\"true\"><path d=\"M4 5h16v11H9.5L5 20v-4H4z\"/>"
    "<path d=\"M8.5 9.5h7M8.5 12.5h4.5\"/></svg>";

std::string HeadPart(std::string_view nonce) {
  const std::string n = html::EscapeString(nonce);
  std::string out;
  out +=
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1, viewport-fit=cover\">";
  // Not deferred, unlike reader.js: it runs before the browser goes on to the body, while
  // reader.js waits until the document is parsed.
  out += "<script nonce=\"" + n + "\" src=\"/static/theme.js\"></script>";
  out +=
      "<script nonce=\"" + n + "\" src=\"/static/reader.js\" defer></script>";
  out += "<link rel=\"stylesheet\" href=\"/static/reader.css\">";
  return out;
}

std::string Bar(const FrameInfo& info) {
  const std::string title = html::EscapeString(info.book_title);
  std::string out;
  out +=
      "<header class=\"brm-bar\" id=\"brm-bar\" data-book=\"" + title + "\">";
  if (!info.native) {
    out += "<a class=\"brm-back\" id=\"brm-back\" href=\"/\">";
    out += kBackIcon;
    out += "Back</a>";
  }
  out += "<span class=\"brm-title\">" + title + "</span>";
  // Escaped twice for two layers: AskURL escapes the values for the query, then the HTML escape
  // turns the "&" between the parameters into "&amp;".
  out += "<a class=\"brm-ask\" href=\"" +
         html::EscapeString(AskURL(info.book_id, info.path)) +
         "\" aria-label=\"Ask about this page\">";
  out += kAskIcon;
  out += "<span>Ask</span></a>";
  out +=
      "<span class=\"brm-size\" id=\"brm-size\" hidden>"
      "<button type=\"button\" data-step=\"-1\" aria-label=\"Smaller "
      "text\">A</button><button type=\"button\" data-step=\"1\" "
      "aria-label=\"Larger text\">A</button></span>";
  out += "<i class=\"brm-progress\" aria-hidden=\"true\"></i>";
  out += "</header>";
  return out;
}

}  // namespace

std::string NewNonce() {
  const std::string raw = RandomBytes(kNonceBytes);
  // 4 * 6 + 1 = 25 bytes: 24 characters and the terminating NUL that EVP_EncodeBlock writes but
  // leaves out of its count n.
  unsigned char out[4 * ((kNonceBytes + 2) / 3) + 1];
  const int n =
      EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(raw.data()),
                      static_cast<int>(raw.size()));
  return std::string(reinterpret_cast<const char*>(out),
                     static_cast<size_t>(n));
}

std::string ContentPageCSP(std::string_view nonce) {
  constexpr std::string_view kNone = "script-src 'none'";
  std::string csp = kArchiveCSP;
  // kArchiveCSP must contain this exact text, since replace throws when the position is npos.
  const size_t at = csp.find(kNone);
  csp.replace(at, kNone.size(),
              "script-src 'nonce-" + std::string(nonce) + "'");
  return csp;
}

std::string Splice(std::string_view bytes, size_t pos, std::string_view text) {
  std::string out;
  out.reserve(bytes.size() + text.size());
  out.append(bytes.substr(0, pos));
  out.append(text);
  out.append(bytes.substr(pos));
  return out;
}

std::string AskURL(std::string_view book_id, std::string_view path) {
  return "/chat?book=" + QueryEscape(book_id) + "&path=" + QueryEscape(path);
}

std::string FramePage(std::string_view page, const FrameInfo& info) {
  const std::string head = HeadPart(info.nonce);
  const size_t h = After(HeadTag(), page);
  std::string framed = Splice(page, h == std::string_view::npos ? 0 : h, head);
  // Searched in the framed text, not in page, so that the offset counts the head part just
  // inserted. With neither tag present both parts go to position 0, which leaves the bar in front
  // of the head part.
  const size_t b = After(BodyTag(), framed);
  return Splice(framed, b == std::string_view::npos ? 0 : b, Bar(info));
}

}  // namespace brm::server
