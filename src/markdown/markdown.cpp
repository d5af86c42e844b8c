#include "markdown/markdown.h"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "base/html.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace brm::markdown {

namespace {

struct Patterns {
  RE2 numbered{R"(^\d+\.\s)"};
  RE2 numeric_cell{
      "^[0-9][0-9.,]*(\\s*[-\xE2\x80\x93]\\s*[0-9][0-9.,]*)?(\\s?(MHz|kHz|GHz|"
      "Hz|W|m))?$"};
  RE2 callout{R"(^\*\*(Quick|Danger|Caution|Tip):\*\*\s*)"};
  RE2 figure{R"(^!\[([^\]]+)\]\(([A-Za-z0-9_/-]+\.(?:jpg|png|svg))\)$)"};
  RE2 code{"`([^`]+)`"};
  RE2 link{R"(\[([^\]]+)\]\(((?:[^()\s]|\([^()\s]*\))+)\))"};
  RE2 strong{R"(\*\*([^*]+)\*\*)"};
  RE2 emphasis{R"((^|[^*\w])\*([^*\s][^*]*)\*)"};
};

const Patterns& P() {
  static const Patterns* p = new Patterns();
  return *p;
}

struct Callout {
  const char* kind;
  const char* icon;
};

// Icons carry no colour or stroke of their own: the page's style sheet draws
// them in the callout title's colour.
const Callout* FindCallout(std::string_view label) {
  static const Callout kQuick{
      "quick",
      R"(<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M13 2 4 14h7l-1 8 9-12h-7z"/></svg>)"};
  static const Callout kDanger{
      "danger",
      R"(<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M12 3 2 21h20z"/><path d="M12 10v5"/><path d="M12 18h.01"/></svg>)"};
  static const Callout kCaution{
      "caution",
      R"(<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="9"/><path d="M12 7v6"/><path d="M12 16h.01"/></svg>)"};
  static const Callout kTip{
      "tip",
      R"(<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 18h6m-5 3h4M12 3a6 6 0 0 0-4 10.5c1 1 1 2 1 2.5h6c0-.5 0-1.5 1-2.5A6 6 0 0 0 12 3z"/></svg>)"};
  if (label == "Quick") return &kQuick;
  if (label == "Danger") return &kDanger;
  if (label == "Caution") return &kCaution;
  if (label == "Tip") return &kTip;
  return nullptr;
}

std::string_view Trim(std::string_view line) { return TrimSpace(line); }

bool IsBullet(std::string_view t) {
  return t.substr(0, 2) == "- " || t.substr(0, 2) == "* ";
}

bool IsNumbered(std::string_view t) {
  return RE2::PartialMatch(t, P().numbered);
}

int Indent(std::string_view line) {
  int n = 0;
  for (char c : line) {
    if (c != ' ' && c != '\t') break;
    ++n;
  }
  return n;
}

bool IsFigure(std::string_view t) { return RE2::PartialMatch(t, P().figure); }

bool SafeHref(std::string_view target) {
  std::string t = utf8::ToLower(html::UnescapeString(target));
  std::string_view v = t;
  if (v.substr(0, 7) == "http://" || v.substr(0, 8) == "https://") return true;
  if (!v.empty() && v[0] == '#') return true;
  return v.find(':') == std::string_view::npos;
}

std::string ReplaceLinks(const std::string& in) {
  std::string out;
  std::string_view text = in;
  size_t pos = 0;
  re2::StringPiece groups[3];
  while (pos <= text.size() &&
         P().link.Match(text, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    std::string_view label(groups[1].data(), groups[1].size());
    std::string_view target(groups[2].data(), groups[2].size());
    if (SafeHref(target)) {
      out += "<a href=\"";
      out.append(target);
      out += "\"";
      if (target.substr(0, 4) == "http") out += " rel=\"noopener\"";
      out += ">";
      out.append(label);
      out += "</a>";
    } else {
      out.append(label);
    }
    pos = start + groups[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string Inline(std::string_view text) {
  std::string s = html::EscapeString(text);
  RE2::GlobalReplace(&s, P().code, "<code>\\1</code>");
  s = ReplaceLinks(s);
  RE2::GlobalReplace(&s, P().strong, "<strong>\\1</strong>");
  RE2::GlobalReplace(&s, P().emphasis, "\\1<em>\\2</em>");
  return s;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> Cells(std::string_view row) {
  std::string_view t = Trim(row);
  while (!t.empty() && t.front() == '|') t.remove_prefix(1);
  while (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  for (const std::string& c : Split(t, "|")) cells.emplace_back(Trim(c));
  return cells;
}

bool IsDelimiterRow(const std::vector<std::string>& cells) {
  for (const std::string& c : cells) {
    if (c.find_first_not_of("-: ") != std::string::npos) return false;
  }
  return true;
}

std::string Dedent(const std::vector<std::string_view>& block) {
  int smallest = -1;
  for (std::string_view line : block) {
    if (Trim(line).empty()) continue;
    int n = Indent(line);
    if (smallest < 0 || n < smallest) smallest = n;
  }
  std::string out;
  for (size_t i = 0; i < block.size(); ++i) {
    if (i > 0) out.push_back('\n');
    std::string_view line = block[i];
    if (smallest > 0 && line.size() >= static_cast<size_t>(smallest)) {
      line.remove_prefix(static_cast<size_t>(smallest));
    }
    out.append(line);
  }
  return out;
}

std::string Render(std::string_view text, int depth);

// The rest of a block nested too deeply: its lines as one escaped paragraph.
std::string AsText(std::string_view text) {
  std::string joined;
  for (std::string_view line : SplitLines(text)) {
    std::string_view t = Trim(line);
    if (t.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(t);
  }
  if (joined.empty()) return "";
  return "<p>" + html::EscapeString(joined) + "</p>\n";
}

std::string RenderNested(std::string_view text, int depth) {
  if (depth >= kMaxNesting) return AsText(text);
  return Render(text, depth + 1);
}

void Table(const std::vector<std::string_view>& lines, size_t& i,
           std::string& out) {
  std::vector<std::vector<std::string>> rows;
  while (i < lines.size()) {
    std::string_view t = Trim(lines[i]);
    if (t.empty() || t.front() != '|') break;
    rows.push_back(Cells(lines[i]));
    ++i;
  }
  out += "<div class=\"table\"><table>\n";
  size_t first_body = 0;
  if (rows.size() >= 2 && IsDelimiterRow(rows[1])) {
    out += "<thead><tr>";
    for (const std::string& c : rows[0]) out += "<th>" + Inline(c) + "</th>";
    out += "</tr></thead>\n";
    first_body = 2;
  }
  out += "<tbody>\n";
  for (size_t r = first_body; r < rows.size(); ++r) {
    out += "<tr>";
    for (const std::string& c : rows[r]) {
      out +=
          RE2::FullMatch(c, P().numeric_cell) ? "<td class=\"mono\">" : "<td>";
      out += Inline(c) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";
}

void Quote(const std::vector<std::string_view>& lines, size_t& i,
           std::string& out, int depth) {
  std::vector<std::string> body;
  while (i < lines.size()) {
    std::string_view t = Trim(lines[i]);
    if (t.empty() || t.front() != '>') break;
    t.remove_prefix(1);
    body.emplace_back(Trim(t));
    ++i;
  }
  re2::StringPiece m[2];
  std::string_view first = body[0];
  if (P().callout.Match(first, 0, first.size(), RE2::ANCHOR_START, m, 2)) {
    std::string_view label(m[1].data(), m[1].size());
    const Callout* c = FindCallout(label);
    std::string rest(first.substr(m[0].size()));
    for (size_t k = 1; k < body.size(); ++k) rest += "\n" + body[k];
    out += "<aside class=\"callout ";
    out += c->kind;
    out += "\"><p class=\"callout-title\">";
    out += c->icon;
    out.append(label);
    out += "</p>\n";
    out += RenderNested(rest, depth);
    out += "</aside>\n";
    return;
  }
  out += "<blockquote>";
  out += RenderNested(Join(body, "\n"), depth);
  out += "</blockquote>\n";
}

void List(const std::vector<std::string_view>& lines, size_t& i,
          std::string& out, int depth) {
  bool numbered = IsNumbered(Trim(lines[i]));
  out += numbered ? "<ol class=\"steps\">\n" : "<ul>\n";
  const int indent = Indent(lines[i]);
  while (i < lines.size()) {
    if (Indent(lines[i]) > indent) break;
    std::string_view t = Trim(lines[i]);
    if (numbered ? !IsNumbered(t) : !IsBullet(t)) break;
    std::string_view item;
    if (numbered) {
      re2::StringPiece m;
      P().numbered.Match(t, 0, t.size(), RE2::ANCHOR_START, &m, 1);
      item = Trim(t.substr(m.size()));
    } else {
      item = t.substr(2);
    }
    out += "<li>" + Inline(item);
    ++i;
    std::vector<std::string_view> block;
    while (i < lines.size() && !Trim(lines[i]).empty() &&
           Indent(lines[i]) > indent) {
      block.push_back(lines[i].substr(static_cast<size_t>(indent)));
      ++i;
    }
    if (!block.empty()) {
      out += "\n";
      out += RenderNested(Dedent(block), depth);
    }
    out += "</li>\n";
  }
  out += numbered ? "</ol>\n" : "</ul>\n";
}

std::string Render(std::string_view text, int depth) {
  std::string normal = ReplaceAll(text, "\r\n", "\n");
  std::vector<std::string_view> lines = SplitLines(normal);
  std::string out;
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view t = Trim(lines[i]);
    if (t.empty()) {
      ++i;
      continue;
    }
    re2::StringPiece fig[3];
    if (P().figure.Match(t, 0, t.size(), RE2::ANCHOR_BOTH, fig, 3)) {
      std::string alt =
          html::EscapeString(std::string_view(fig[1].data(), fig[1].size()));
      std::string src =
          html::EscapeString(std::string_view(fig[2].data(), fig[2].size()));
      out += "<figure><a href=\"" + src + "\"><img src=\"" + src + "\" alt=\"" +
             alt + "\" loading=\"lazy\"></a><figcaption>" + alt +
             "</figcaption></figure>\n";
      ++i;
      continue;
    }
    if (t.front() == '#') {
      size_t level = 0;
      while (level < t.size() && level < 6 && t[level] == '#') ++level;
      std::string_view heading = Trim(t.substr(level));
      std::string digit(1, static_cast<char>('0' + level));
      out += "<h" + digit + " id=\"" + Slug(heading) + "\">" + Inline(heading) +
             "</h" + digit + ">\n";
      ++i;
      continue;
    }
    if (t.front() == '|') {
      Table(lines, i, out);
      continue;
    }
    if (t.front() == '>') {
      Quote(lines, i, out, depth);
      continue;
    }
    if (IsBullet(t) || IsNumbered(t)) {
      List(lines, i, out, depth);
      continue;
    }
    std::string para(t);
    ++i;
    while (i < lines.size()) {
      std::string_view n = Trim(lines[i]);
      if (n.empty() || n.front() == '#' || n.front() == '|' ||
          n.front() == '>' || IsBullet(n) || IsNumbered(n) || IsFigure(n)) {
        break;
      }
      para.push_back(' ');
      para.append(n);
      ++i;
    }
    out += "<p>" + Inline(para) + "</p>\n";
  }
  return out;
}

}  // namespace

// Invalid UTF-8 becomes U+FFFD first, so the expressions see whole
// characters and the page never carries broken bytes.
std::string ToHTML(std::string_view text) {
  return Render(utf8::ReplaceInvalid(text), 0);
}

std::string Slug(std::string_view text) {
  std::string lower = utf8::ToLower(text);
  std::string out;
  bool sep = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (sep && !out.empty()) out.push_back('-');
      sep = false;
      out.push_back(c);
    } else {
      sep = true;
    }
  }
  return out;
}

}  // namespace brm::markdown
