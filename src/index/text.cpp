#include "index/text.h"

#include <algorithm>
#include <array>

#include "base/html.h"
#include "base/utf8.h"

namespace brm::index {
namespace {

// Tags after which the words on either side must not run together. hr, pre,
// header and span are not among them: pages join text across those.
bool IsBlock(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kBlocks = {
      "p",       "h1",      "h2",         "h3",        "h4",  "h5",
      "h6",      "br",      "dd",         "dt",        "li",  "ol",
      "td",      "th",      "tr",         "ul",        "div", "table",
      "article", "section", "blockquote", "figcaption"};
  for (std::string_view b : kBlocks) {
    if (name == b) return true;
  }
  return false;
}

bool IsSkipped(std::string_view name) {
  return name == "script" || name == "style" || name == "head" ||
         name == "noscript";
}

bool IsAsciiSpace(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r');
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Block tags separate words only between pieces of text.
  void Blank() {
    if (!out_.empty()) pending_ = true;
  }

  void Add(std::string_view raw) {
    if (raw.empty()) return;
    std::string decoded;
    std::string_view s = raw;
    if (raw.find('&') != std::string_view::npos) {
      decoded = html::UnescapeString(raw);
      s = decoded;
    }
    size_t i = 0;
    while (i < s.size()) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        ++i;
        if (IsAsciiSpace(b)) {
          Blank();
        } else {
          Put();
          out_.push_back(static_cast<char>(b));
        }
        continue;
      }
      const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
      if (utf8::IsSpace(d.rune)) {
        Blank();
      } else if (d.rune == utf8::kRuneError && d.size == 1) {
        Put();
        utf8::AppendRune(out_, utf8::kRuneError);
      } else {
        Put();
        out_.append(s.substr(i, static_cast<size_t>(d.size)));
      }
      i += static_cast<size_t>(d.size);
    }
  }

 private:
  void Put() {
    if (pending_) {
      out_.push_back(' ');
      pending_ = false;
    }
  }

  std::string& out_;
  bool pending_ = false;
};

}  // namespace

std::string Text(std::string_view html, int64_t cap) {
  std::string out;
  Writer w(out);
  const size_t limit = cap > 0 ? static_cast<size_t>(cap) : 0;
  std::string skipping;  // the element whose contents are dropped, if any
  size_t pos = 0;
  while (pos < html.size() && (limit == 0 || out.size() < limit)) {
    const size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      if (skipping.empty()) w.Add(html.substr(pos));
      break;
    }
    if (skipping.empty()) w.Add(html.substr(pos, lt - pos));
    pos = lt;
    if (html.substr(pos, 4) == "<!--") {
      // Counted from the '<', so "<!-->" is already a whole comment.
      const size_t end = html.find("-->", pos);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const size_t gt = html.find('>', pos);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = html.substr(pos + 1, gt - pos - 1);
    pos = gt + 1;

    const bool closing = !tag.empty() && tag[0] == '/';
    std::string_view rest = closing ? tag.substr(1) : tag;
    rest = rest.substr(0, rest.find_first_of(" \t\n\r/"));
    std::string name;
    name.reserve(rest.size() + 1);
    if (closing) name.push_back('/');
    if (std::all_of(rest.begin(), rest.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x80;
        })) {
      for (char c : rest) {
        name.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
      }
    } else {
      // The whole tag is lower-cased as text, so a few non-ASCII letters
      // (U+0130, the Kelvin sign) become ASCII ones and can make a known name.
      name += utf8::ToLower(rest);
    }

    if (!skipping.empty()) {
      if (closing && std::string_view(name).substr(1) == skipping) {
        skipping.clear();
      }
      continue;
    }
    if (!closing && IsSkipped(name)) {
      if (tag.empty() || tag.back() != '/') skipping = name;
      continue;
    }
    if (IsBlock(closing ? std::string_view(name).substr(1) : name)) w.Blank();
  }
  if (limit > 0 && out.size() > limit) {
    out.resize(utf8::CutAtBytes(out, limit).size());
  }
  return out;
}

}  // namespace brm::index
