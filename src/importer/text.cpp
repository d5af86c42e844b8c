#include <re2/re2.h>

#include <string>
#include <string_view>

#include "base/html.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "importer/book.h"

namespace brm::importer {

namespace {

constexpr size_t kMaxSlugBytes = 40;
constexpr size_t kMaxTitleBytes = 200;

// The same sheet on every page: one readable column that follows the
// reader's light or dark scheme.
constexpr std::string_view kReadingStyle =
    "body{max-width:46rem;margin:0 auto;padding:1.5rem 1rem 4rem;"
    "font:17px/1.65 Georgia,'Times New Roman',serif;color:#1b1f2a;"
    "background:#fff}"
    "img{max-width:100%;height:auto}"
    "pre{white-space:pre-wrap;word-wrap:break-word}"
    "@media (prefers-color-scheme:dark){body{color:#e6e8ee;"
    "background:#0b0e17}a{color:#8fb0ff}}";

// Latin-1 mode makes every byte one character, so invalid UTF-8 in a
// chapter cannot stop a match the way it would in UTF-8 mode.
RE2::Options Latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

const RE2& TitlePattern() {
  static const RE2* re =
      new RE2("(?is)<(?:title|h1)[^>]*>(.*?)</(?:title|h1)>", Latin1());
  return *re;
}

const RE2& TagPattern() {
  static const RE2* re = new RE2("<[^>]+>", Latin1());
  return *re;
}

// Drops every byte that does not belong to a valid UTF-8 sequence.
std::string DropInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    if (!(d.rune == utf8::kRuneError && d.size == 1)) {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// Position of needle in haystack, ASCII letters compared without case.
size_t FindFold(std::string_view haystack, std::string_view needle,
                size_t from = 0) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    if (EqualFoldAscii(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

size_t RFindFold(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (size_t i = haystack.size() - needle.size() + 1; i-- > 0;) {
    if (EqualFoldAscii(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

bool StartsMarkup(char c) {
  return c == '#' || c == '>' || c == '|' || c == '-' || c == '*' ||
         (c >= '0' && c <= '9');
}

}  // namespace

Book Single(std::string html) {
  Book b;
  b.pages.push_back(Page{"text", "", std::move(html)});
  return b;
}

std::string WrapPage(std::string_view title, std::string_view html) {
  std::string_view body = html;
  size_t open = FindFold(html, "<body");
  if (open != std::string_view::npos) {
    size_t gt = html.find('>', open);
    if (gt != std::string_view::npos) body = html.substr(gt + 1);
    size_t close = RFindFold(body, "</body>");
    if (close != std::string_view::npos) body = body.substr(0, close);
  }
  std::string out;
  out.reserve(body.size() + 768);
  out += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">";
  out +=
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">";
  out += "<title>" + html::EscapeString(title) + "</title>";
  out += "<style>";
  out += kReadingStyle;
  out += "</style></head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

std::string HtmlTitle(std::string_view html) {
  std::string inner;
  if (!RE2::PartialMatch(html, TitlePattern(), &inner)) return "";
  RE2::GlobalReplace(&inner, TagPattern(), "");
  std::string text = html::UnescapeString(inner);
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.size() > kMaxTitleBytes)
    trimmed = trimmed.substr(0, kMaxTitleBytes);
  return DropInvalid(trimmed);
}

std::string Slug(std::string_view title) {
  std::string out;
  bool dash = false;
  // Unicode lower-casing first: a few characters (the Kelvin sign, dotted
  // capital I) lower-case to ASCII letters and so survive into the slug.
  for (char c : utf8::ToLower(title)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += c;
    } else {
      dash = true;
    }
  }
  // Leading runs never got a dash and a trailing run is never written, so
  // only the cut can leave a dash at the end.
  if (out.size() > kMaxSlugBytes) {
    out.resize(kMaxSlugBytes);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  return out.empty() ? "book" : out;
}

std::string EscapeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 1);
  for (const std::string& line : Split(text, "\n")) {
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && StartsMarkup(line[first])) {
      out += "\xE2\x80\x8B";
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace brm::importer
