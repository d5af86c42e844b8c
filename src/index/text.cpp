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

// Text runs are read in pieces of about this many bytes under a cap, so a
// run of hundreds of megabytes without a tag is neither decoded nor copied
// past what the cap keeps.
constexpr size_t kPiece = 64 * 1024;

// Where a piece of raw text of about want bytes (want < raw.size()) may end:
// not inside a UTF-8 sequence, and not inside an entity ("&...;", at most a
// few dozen bytes), which then begins the next piece.
size_t PieceEnd(std::string_view raw, size_t want) {
  size_t n = want;
  while (n > 1 && (static_cast<unsigned char>(raw[n]) & 0xC0) == 0x80) --n;
  size_t amp = raw.rfind('&', n - 1);
  if (amp != std::string_view::npos && amp > 0 && n - amp < 40) n = amp;
  return n;
}

class Writer {
 public:
  // limit: the bytes of text wanted (0: all of it).
  Writer(std::string& out, size_t limit) : out_(out), limit_(limit) {}

  // Block tags separate words only between pieces of text.
  void Blank() {
    if (!out_.empty()) pending_ = true;
  }

  void Add(std::string_view raw) {
    if (limit_ == 0) return AddPiece(raw);
    while (!raw.empty() && out_.size() < limit_) {
      const size_t n = raw.size() > kPiece ? PieceEnd(raw, kPiece) : raw.size();
      AddPiece(raw.substr(0, n));
      raw.remove_prefix(n);
    }
  }

 private:
  void AddPiece(std::string_view raw) {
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

  void Put() {
    if (pending_) {
      out_.push_back(' ');
      pending_ = false;
    }
  }

  std::string& out_;
  const size_t limit_;
  bool pending_ = false;
};

}  // namespace

std::string Text(std::string_view html, int64_t cap) {
  std::string out;
  const size_t limit = cap > 0 ? static_cast<size_t>(cap) : 0;
  Writer w(out, limit);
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
