// Sources from the library, the system message, and the call of the
// provider.
#include <chrono>

#include "assist/assistant.h"
#include "base/format.h"

namespace brm::assist {

namespace {

using namespace std::chrono_literals;

// Covers the search and the reranking, since Sources hands the same limited context to both. The
// chat itself does not run under it: ChatAbout passes the provider its own ctx.
constexpr auto kSearchLimit = 30s;
constexpr size_t kSearchQuery = 500;  // bytes of the question searched
// More than kMaxSources, because Relevant may drop hits and Rerank may reorder them: a hit in
// ninth place can still end up as source 1.
constexpr int kSearchHits = 12;
// Counts the page too: with a page given, Renumber leaves room for three library hits.
constexpr size_t kMaxSources = 4;
constexpr size_t kSourceText = 2500;  // bytes of a source's text
constexpr size_t kPageText = 3000;    // bytes of the page's text

// The rules every answer's system message starts with; only the first line
// differs between an offline and an online model.
constexpr char kOfflineIntro[] =
    "You are Brindlemarsh, an offline assistant running entirely on this "
    "computer. You have no internet access.";
constexpr char kOnlineIntro[] =
    "You are Brindlemarsh, a knowledge assistant. The user turned on online "
    "AI for this answer; the library sources below come from their offline "
    "library.";
constexpr char kRules[] =
    "Rules:\n"
    "- Answer from the library sources when they are given, and cite them.\n"
    "- When the library does not hold the answer, say so plainly before you "
    "answer from your own knowledge.\n"
    "- For a medical emergency, first tell the user to call their local "
    "emergency number, then give first-aid steps.\n"
    "- Refuse sexual content involving minors, instructions for self-harm or "
    "suicide, and instructions for making weapons, explosives or poisons. For "
    "self-harm, point the user to a crisis line or emergency services "
    "instead.";
constexpr char kPageNote[] =
    "The user is reading the page below and asks about it. Answer from it "
    "first.";
constexpr char kSourcesNote[] =
    "Library sources for the user's latest question are below, numbered. Use "
    "them when they help and cite them like [1] or [2]. If the sources do not "
    "answer the question, say so, then answer from your own knowledge and say "
    "that you did.";

// The cut to kSourceText happens here and not in the Source, so the sources callback still gets
// the whole text. Each entry ends with a blank line, which lets ChatAbout append one block to
// another. An empty list gives an empty string, and ChatAbout then leaves out the sources note.
std::string Block(const std::vector<Source>& sources) {
  std::string block;
  for (const Source& s : sources) {
    block += Sprintf("[%d] %s (%s)\n%s\n\n", s.n, s.title, s.book,
                     Truncate(s.text, kSourceText));
  }
  return block;
}

// The page case: the page is source 1, so a hit on the page itself goes and
// the others are numbered from 2, at most three of them.
Found Renumber(const std::vector<Source>& sources, std::string_view page_url) {
  Found out;
  for (const Source& s : sources) {
    // Matched by URL, as two entries may share a title. A skipped hit uses up no number.
    if (s.url == page_url) continue;
    if (out.sources.size() == kMaxSources - 1) break;
    Source copy = s;
    // The size is read before the push: the first hit kept gets 0 + 2 = 2, the third 2 + 2 = 4.
    copy.n = static_cast<int>(out.sources.size()) + 2;
    out.sources.push_back(std::move(copy));
  }
  // The block that Sources wrote carries the old numbers, so it has to be written again from the
  // renumbered list.
  out.block = Block(out.sources);
  return out;
}

}  // namespace

Found Assistant::Sources(const Context& ctx, std::string_view question) const {
  Found out;
  // Without a library the result looks the same as a search that found nothing.
  if (lib == nullptr) return out;
  auto [limited, cancel] = WithTimeout(ctx, kSearchLimit);
  library::SearchResults found =
      lib->Search(limited, Truncate(question, kSearchQuery), kSearchHits);
  // Moves the results member alone; found.indexed is still read below.
  std::vector<library::Result> hits = std::move(found.results);
  // Title matches (no book has an index) are not judged by their words.
  if (found.indexed) hits = Relevant(question, hits);
  // When reranking cannot be done, the hits come back in the order they had, so no failure needs
  // handling here.
  hits = Rerank(limited, question, std::move(hits)).results;
  for (size_t i = 0; i < hits.size() && i < kMaxSources; ++i) {
    const library::Result& r = hits[i];
    out.sources.push_back({static_cast<int>(i) + 1, r.title,
                           r.book ? r.book->title : "", r.url, r.text});
  }
  out.block = Block(out.sources);
  return out;
}

Result<void> Assistant::ChatAbout(const Context& ctx, Provider& provider,
                                  const std::vector<ollama::Message>& messages,
                                  bool use_library, const library::Result* page,
                                  const SourcesFn& on_sources,
                                  const ollama::TokenFn& on_token) const {
  const bool online = provider.Online();
  std::vector<Source> sources;
  std::string block;
  if (page != nullptr) {
    std::string book = page->book ? page->book->title : "";
    // The text stays empty because the page's text goes into the block below, under its own larger
    // limit. Running Block over this list would therefore lose the page's text.
    sources.push_back({1, page->title, book, page->url, ""});
    block = Sprintf("[1] %s (%s)\n%s\n\n", page->title, book,
                    Truncate(page->text, kPageText));
  }
  // The emptiness check guards back().
  if (use_library && !messages.empty()) {
    Found found = Sources(ctx, messages.back().content);
    // Also needed when the page is not among the hits: the numbers must still start at 2 and the
    // list must shrink to three.
    if (page != nullptr) found = Renumber(found.sources, page->url);
    for (Source& s : found.sources) sources.push_back(std::move(s));
    // The page's entry comes first, so the block's numbers rise in the same order as the sources
    // list.
    block += found.block;
  }
  if ((use_library || page != nullptr) && on_sources) {
    std::optional<std::vector<Source>> list;
    if (!sources.empty()) list = sources;
    (void)on_sources(list);  // a failing callback does not stop the answer
  }

  std::string system = online ? kOnlineIntro : kOfflineIntro;
  system += "\n\n";
  system += kRules;
  if (page != nullptr) {
    system += "\n\n";
    system += kPageNote;
  }
  // A page alone fills the block, so the sources note also appears with the library off.
  if (!block.empty()) {
    system += "\n\n";
    system += kSourcesNote;
    system += "\n\n" + block;
  }

  std::vector<ollama::Message> conversation;
  conversation.reserve(messages.size() + 1);
  conversation.push_back({"system", std::move(system)});
  conversation.insert(conversation.end(), messages.begin(), messages.end());
  return provider.Chat(ctx, conversation, on_token);
}

Result<void> Assistant::Chat(const Context& ctx, Provider& provider,
                             const std::vector<ollama::Message>& messages,
                             bool use_library, const SourcesFn& on_sources,
                             const ollama::TokenFn& on_token) const {
  return ChatAbout(ctx, provider, messages, use_library, nullptr, on_sources,
                   on_token);
}

}  // namespace brm::assist
