// Reading the guides: file name to path, first line to title, first plain
// line to summary.
#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "embedded/fieldguide.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "markdown/markdown.h"

namespace brm::fieldguide {
namespace internal {
namespace {

// The file names carry a number only to order the guides; links between
// guides use the name without it.
const RE2& OrderPrefix() {
  static const RE2 re(R"(^\d+-)");
  return re;
}

// A Markdown link, with one level of balanced parentheses in its target.
const RE2& Link() {
  static const RE2 re(R"(\[([^\]]+)\]\((?:[^()]|\([^()]*\))*\))");
  return re;
}

// Lines that open a heading, quote, table, list or numbered step are not
// the opening paragraph.
bool IsPlainLine(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  char c = trimmed.front();
  if (c >= '0' && c <= '9') return false;
  return std::string_view("#>|-*").find(c) == std::string_view::npos;
}

}  // namespace

fieldguide::Page ParsePage(std::string_view name, std::string_view text) {
  std::string stem(TrimSuffix(BaseName(name), ".md"));
  fieldguide::Page p;
  p.path = stem;
  RE2::Replace(&p.path, OrderPrefix(), "");
  p.title = stem;
  size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    std::string_view first = text.substr(0, nl);
    if (first.substr(0, 2) == "# ") p.title = TrimSpace(first.substr(2));
  }
  p.summary = Summary(text);
  p.body = text;
  return p;
}

std::string Summary(std::string_view text) {
  std::string line;
  bool found = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view trimmed = TrimSpace(text.substr(start, end - start));
    if (IsPlainLine(trimmed)) {
      line = trimmed;
      found = true;
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (!found) return "";
  RE2::GlobalReplace(&line, Link(), R"(\1)");
  line = ReplaceAll(line, "**", "");
  line = ReplaceAll(line, "`", "");
  size_t stop = line.find(". ");
  if (stop != std::string::npos && stop > 0) line.resize(stop + 1);
  return line;
}

std::string StripMarks(std::string_view heading) {
  return ReplaceAll(ReplaceAll(heading, "**", ""), "`", "");
}

}  // namespace internal

std::string Page::HTML() const { return markdown::ToHTML(body); }

Result<std::vector<Page>> Pages(const embed::Tree& files) {
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> names,
                       files.Glob(internal::kGuidePattern));
  std::sort(names.begin(), names.end());
  std::vector<Page> pages;
  pages.reserve(names.size());
  for (const std::string& name : names) {
    BRM_ASSIGN_OR_RETURN(std::string_view text, files.ReadFile(name));
    pages.push_back(internal::ParsePage(name, text));
  }
  return pages;
}

Result<std::vector<Page>> Pages() { return Pages(Files()); }

}  // namespace brm::fieldguide
