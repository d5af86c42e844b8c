// Names of repositories and files: ids, links, labels, tags and licences.
#include <re2/re2.h>

#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"
#include "hf/hf.h"

namespace brm::hf {

namespace {

// One part of a repository id: 1 to 96 characters.
const RE2& NamePart() {
  // The pattern is built on the first call and never deleted, so it stays usable for as long as
  // the program runs. The first character must be a letter or digit, which already refuses
  // "-owner" and "..".
  static const RE2* re = new RE2("^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$");
  return *re;
}

// Order matters among alternatives that start at the same place: with K before K_[SML], "Q4_K_M"
// would give only "Q4_K". Between different places the leftmost wins, so "bf16" gives BF16
// although F16 is written first.
const RE2& QuantLabel() {
  // Leftmost match, alternatives tried in the written order.
  static const RE2* re =
      new RE2("(?i)(IQ[1-4]_[A-Z]+|Q[2-8]_(?:K_[SML]|K|0|1)|F16|BF16|F32)");
  return *re;
}

const RE2& SplitPart() {
  static const RE2* re = new RE2(R"(-\d{5}-of-\d{5}\.gguf$)");
  return *re;
}

const RE2& NotInTag() {
  // Upper-case letters count as foreign here, so the text must be lower-cased first. The "+" turns
  // a whole run such as "!!" into one replacement.
  static const RE2* re = new RE2("[^a-z0-9._-]+");
  return *re;
}

const RE2& UncensoredWords() {
  static const RE2* re =
      new RE2("(?i)uncensor|abliterat|unfilter|unaligned|nsfw|lewd|erotic");
  return *re;
}

// The pattern allows single dots inside a part, so a double dot as in "own..er" needs the separate
// search.
bool ValidPart(std::string_view part) {
  return RE2::FullMatch(part, NamePart()) &&
         part.find("..") == std::string_view::npos;
}

// The repository name without one trailing "-GGUF" and then one "-gguf".
std::string BaseName(std::string_view id) {
  // An id without a slash has no repository name and gives an empty string.
  size_t slash = id.find('/');
  std::string_view name =
      slash == std::string_view::npos ? "" : id.substr(slash + 1);
  name = TrimSuffix(name, "-GGUF");
  name = TrimSuffix(name, "-gguf");
  return std::string(name);
}

// Without a slash, find() returns npos and the whole id counts as the owner.
std::string_view Owner(std::string_view id) {
  return id.substr(0, id.find('/'));
}

// The label of Name() and Tag(): the quantisation, else the file name
// without ".gguf".
std::string Label(std::string_view file) {
  std::string q = Quant(file);
  if (!q.empty()) return q;
  return std::string(TrimSuffix(file, ".gguf"));
}

// "--Weird!!Name--" becomes "--weird-name--" and then "weird-name": only dashes at the ends are
// cut. Text with nothing left but dashes gives "".
std::string Clean(std::string_view part) {
  std::string s = utf8::ToLower(part);
  RE2::GlobalReplace(&s, NotInTag(), "-");
  size_t begin = s.find_first_not_of('-');
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of('-');
  return s.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<std::string> RepoID(std::string_view text) {
  std::string_view t = TrimSpace(text);
  std::string candidate(t);
  // Text that is no URL, or has no scheme, skips this block and is checked as a bare id.
  if (brm::Result<URL> u = ParseURL(t); u.ok() && !u->scheme.empty()) {
    if (u->scheme != "https" || (u->host != kHubHost && u->host != kHubWWWHost))
      return std::nullopt;
    std::string_view path = u->path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string> segments = Split(path, "/");
    if (segments.size() < 2) return std::nullopt;
    // A link may go deeper than the repository, so ".../owner/name/tree/main" keeps two segments.
    // A bare "owner/name/extra" is not shortened: its name part is "name/extra", which ValidPart()
    // refuses for the slash.
    candidate = segments[0] + "/" + segments[1];
  }
  size_t slash = candidate.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view owner = std::string_view(candidate).substr(0, slash);
  std::string_view name = std::string_view(candidate).substr(slash + 1);
  if (!ValidPart(owner) || !ValidPart(name)) return std::nullopt;
  return candidate;
}

std::string Quant(std::string_view file) {
  // match only points into file; AsciiUpper makes the string that is returned.
  re2::StringPiece match;
  if (!RE2::PartialMatch(file, QuantLabel(), &match)) return "";
  return AsciiUpper(std::string_view(match.data(), match.size()));
}

std::string Name(std::string_view id, std::string_view file) {
  return BaseName(id) + " " + Label(file);
}

// Each part is cleaned by itself, because Clean() would turn the ":" before the label into a dash.
std::string Tag(std::string_view id, std::string_view file) {
  return "brm-hf-" + Clean(Owner(id)) + "-" + Clean(BaseName(id)) + ":" +
         Clean(Label(file));
}

std::string Licence(std::string_view id, std::string_view name) {
  if (id.empty()) return "not stated";
  if (id == "other") return name.empty() ? "Other" : std::string(name);
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"apache-2.0", "Apache-2.0"},     {"mit", "MIT"},
      {"cc-by-nc-4.0", "CC BY-NC 4.0"}, {"llama3.1", "Llama 3.1 Community"},
      {"gemma", "Gemma Terms"},
  };
  // Known ids match in any case, while "other" above must be lower case. An unknown id comes back
  // as it was written.
  std::string lower = utf8::ToLower(id);
  for (const auto& [key, shown] : kNames) {
    if (lower == key) return std::string(shown);
  }
  return std::string(id);
}

std::string Size(int64_t bytes) { return DecimalBytes(bytes); }

bool Uncensored(std::string_view id) {
  return RE2::PartialMatch(id, UncensoredWords());
}

bool Multipart(std::string_view file) {
  return RE2::PartialMatch(file, SplitPart());
}

// Without the escaping, a "#" in the file name would start a fragment and a "?" a query.
std::string ResolveURL(std::string_view id, std::string_view file) {
  return std::string("https://") + kHubHost + "/" + std::string(id) +
         "/resolve/main/" + PathEscape(file);
}

}  // namespace brm::hf
