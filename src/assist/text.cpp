// Text rules of the assistant: cutting, cleaning conversations and judging
// whether a search hit is about the question.
#include <set>

#include "assist/assistant.h"
#include "assist/internal.h"
#include "base/format.h"
#include "base/utf8.h"
#include "index/words.h"

namespace brm::assist {

namespace {

// Only the newest messages up to this number are kept; older ones are dropped, not refused.
constexpr size_t kMaxMessages = 24;
// Bytes, not characters, and for each message on its own.
constexpr size_t kMaxContent = 32768;
// A hit scoring less than this fraction of its book's best is weak.
constexpr double kMinScore = 0.4;

// Words that never count as content words; built once, only read.
const std::set<std::string, std::less<>>& StopWords() {
  // Never freed, so it stays valid during program exit. Words under three bytes need no entry, as
  // ContentWords drops them by size.
  static const auto* words = new std::set<std::string, std::less<>>{
      "the",   "and",   "for",     "are",    "was",   "were",  "what",  "who",
      "whom",  "how",   "why",     "when",   "where", "which", "does",  "did",
      "can",   "could", "should",  "would",  "with",  "from",  "about", "this",
      "that",  "these", "those",   "into",   "have",  "has",   "had",   "you",
      "your",  "tell",  "explain", "please", "not",   "any",   "its",   "there",
      "their", "they",  "them",    "use",    "make",  "get",   "some"};
  return *words;
}

}  // namespace

namespace internal {

std::vector<std::string> ContentWords(std::string_view question) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (std::string& w : index::Words(question)) {
    // The insert comes last, so only words that pass the other tests are remembered. seen keeps
    // its own copy, which leaves w free to be moved.
    if (w.size() < 3 || StopWords().count(w) != 0 || !seen.insert(w).second)
      continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::string Stem(std::string_view word) {
  // The first ending that fits wins, and at least four bytes must remain. "matches" loses "es",
  // but "boxes" would keep only three bytes that way, so it falls through to "s" and gives "boxe".
  for (std::string_view ending : {"ing", "ed", "es", "s"}) {
    if (word.size() > ending.size() + 3 && word.ends_with(ending))
      return std::string(word.substr(0, word.size() - ending.size()));
  }
  return std::string(word);
}

}  // namespace internal

std::string Truncate(std::string_view text, size_t n) {
  // A text within the limit is returned as it is, invalid bytes included.
  if (text.size() <= n) return std::string(text);
  std::string_view head = text.substr(0, n);
  std::string out;
  out.reserve(head.size());
  // A character split by the cut no longer decodes, so its bytes are dropped one by one as errors
  // of size 1. A real U+FFFD takes three bytes and stays. The result can therefore be shorter than
  // n.
  while (!head.empty()) {
    utf8::Decoded d = utf8::DecodeRune(head);
    if (!(d.rune == utf8::kRuneError && d.size == 1))
      out.append(head.substr(0, static_cast<size_t>(d.size)));
    head.remove_prefix(static_cast<size_t>(d.size));
  }
  return out;
}

Result<std::vector<ollama::Message>> CleanMessages(
    const std::vector<ollama::Message>& messages) {
  if (messages.empty()) return Error("no messages");
  size_t first =
      messages.size() > kMaxMessages ? messages.size() - kMaxMessages : 0;
  std::vector<ollama::Message> out;
  out.reserve(messages.size() - first);
  for (size_t i = first; i < messages.size(); ++i) {
    const ollama::Message& m = messages[i];
    // Only the kept messages are checked, so a bad role among the dropped ones does no harm.
    if (m.role != "user" && m.role != "assistant")
      return Errorf("role %q is not allowed", m.role);
    out.push_back({m.role, Truncate(m.content, kMaxContent)});
  }
  // out is never empty here, because an empty input was refused at the start.
  if (out.back().role != "user")
    return Error("the last message must be from the user");
  return out;
}

std::vector<library::Result> Relevant(
    std::string_view question, const std::vector<library::Result>& results) {
  std::vector<std::string> stems;
  for (const std::string& w : internal::ContentWords(question))
    stems.push_back(internal::Stem(w));
  const double n = static_cast<double>(stems.size());
  std::vector<library::Result> kept;
  for (const library::Result& r : results) {
    if (r.score < kMinScore) continue;
    // A question without content words is judged by score alone.
    if (!stems.empty()) {
      std::string text = utf8::ToLower(r.title + " " + r.text);
      int found = 0;
      for (const std::string& s : stems) {
        // A plain substring search, so the stem "purify" also matches "purifying". With three
        // stems one match fails, as 1.5 > 1, and two pass.
        if (text.find(s) != std::string::npos) ++found;
      }
      // At least half of the content words, rounded up.
      if (0.5 * n > found) continue;
    }
    kept.push_back(r);
  }
  return kept;
}

}  // namespace brm::assist
