/*
 * Runs the search and read commands in the terminal. Each checks its words before it opens a
 * Session, so a usage mistake costs no library work. Opening a session loads the settings and the
 * catalogue, puts the field guide in place, opens the library and makes the model client, in that
 * order. Titles, snippets and article text pass through Printable before styling, which leaves
 * Style as the source of the escape sequences. WrapText then breaks the text into lines; search
 * writes its list straight out, while read hands the article to Page, which chooses between the
 * pager and standard output.
 */
#include "cmd/brindlemarsh/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cmd/brindlemarsh/flags.h"
#include "cmd/brindlemarsh/term.h"
#include "fieldguide/fieldguide.h"
#include "index/text.h"

namespace brm::cli {

namespace {

// Lets a query or title be typed without quotes: the separate words become one string again.
std::string JoinArgs(const std::vector<std::string>& args) {
  return Join(args, " ");
}

}  // namespace

Style Style::New() {
  const char* no_color = std::getenv("NO_COLOR");
  return Style(::isatty(STDOUT_FILENO) == 1 &&
               (no_color == nullptr || *no_color == '\0'));
}

std::string Style::Wrap(std::string_view code, std::string_view s) const {
  if (!on_) return std::string(s);
  // The closing sequence resets every attribute, not just this one, so callers put styled pieces
  // side by side; a style wrapped around another would end at the inner one's reset.
  return "\x1b[" + std::string(code) + "m" + std::string(s) + "\x1b[0m";
}

// The assistant is given the addresses of the other members, so as_ must stay declared after them
// in the class: members are built in declaration order, whatever order is written here.
Session::Session(config::Config cfg, std::shared_ptr<library::Library> lib,
                 catalog::Catalog cat, ollama::Client client)
    : cfg_(std::move(cfg)),
      lib_(std::move(lib)),
      cat_(std::move(cat)),
      client_(std::move(client)),
      as_{lib_.get(), &cat_, &client_, {}} {}

Session::~Session() {
  if (lib_) lib_->Close();
}

// The guide is put in place before the library is opened, because the library reads the same two
// folders.
Result<std::unique_ptr<Session>> Session::Open(const std::string& data) {
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  // The guide is written whatever the user does meanwhile: an interrupt
  // must not leave it half made.
  if (auto r = fieldguide::Ensure(Context::Background(), cfg.ZimDir(),
                                  cfg.IndexDir());
      !r.ok()) {
    // A guide that cannot be written costs a message only; the session still opens with the books
    // that are there.
    Err(EscapeControls(fieldguide::FailureLine(r.error())) + "\n");
  }
  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(cfg.ZimDir(), cfg.IndexDir()));
  // The result is kept instead of returned at once on failure: the library is already open and no
  // Session owns it yet, so it has to be closed here by hand.
  Result<ollama::Client> client = ollama::New(cfg.ollama);
  if (!client.ok()) {
    lib->Close();
    return client.error();
  }
  // The constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<Session>(new Session(
      std::move(cfg), std::move(lib), std::move(cat), *std::move(client)));
}

std::string Session::Link(std::string_view path) const {
  // The path is appended as it stands, so it must begin with a slash.
  return std::string(cfg_.LANMode() ? "https" : "http") + "://" + cfg_.listen +
         std::string(path);
}

std::string WrapText(std::string_view text, int width) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  // Line by line in place: an article's text is not copied into a list of
  // its lines first.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Steps over the newline. On the last line end is text.size(), so start becomes one more than
    // that and ends the loop; an empty text still makes one pass.
    start = end + 1;
    size_t len = 0;
    bool first = true;
    for (const std::string& word : Fields(line)) {
      size_t w = utf8::RuneCount(word);
      if (!first) {
        // The 1 is the space before the word. With width 7, "one two" needs 3 + 1 + 3 = 7 and
        // stays; "three" would need 7 + 1 + 5 = 13 and starts a new line. The first word of a line
        // skips this test, and a word longer than the width is never cut but gets a line of its
        // own.
        if (len + 1 + w > static_cast<size_t>(width)) {
          out += "\n";
          len = 0;
        } else {
          out += " ";
          ++len;
        }
      }
      out += word;
      len += w;
      first = false;
    }
    out += "\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Result<void> Page(const std::string& text) {
  size_t lines =
      static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // Newlines are counted, so a last line without one does not count towards the 40.
  if (::isatty(STDOUT_FILENO) == 1 && lines >= 40) {
    const char* env = std::getenv("PAGER");
    std::vector<std::string> words =
        Fields(env != nullptr && *env != '\0' ? env : "less -R");
    if (words.empty())
      words = {"less", "-R"};  // a PAGER of blanks names nothing
    std::fflush(stdout);       // what was printed before comes before the page
    // The pager shares the terminal's process group, so that it may read
    // the keyboard; one that quits before reading everything is fine.
    RunOptions pager;
    pager.spawn.argv = std::move(words);
    // Lets a bare name such as "less" be found through PATH.
    pager.spawn.search_path = true;
    pager.spawn.in = Stream::kPipe;
    pager.spawn.out = Stream::kInherit;
    pager.spawn.err = Stream::kInherit;
    pager.spawn.own_group = false;
    pager.input = text;
    Result<RunResult> paged = RunProcess(Context::Background(), pager);
    // A pager that did not start or reported failure falls through to the plain write below.
    if (paged.ok() && paged->Succeeded()) return Ok();
  }
  // The write may only fill the buffer, so an error can first show at the flush; both are checked.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    return Error::Syscall("write /dev/stdout", errno);
  }
  return Ok();
}

Result<void> SearchCmd(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args) {
  FlagSet flags("search", Err);
  bool* rerank = flags.Bool(
      "rerank", false, "re-rank results by meaning with the embedding model");
  int64_t* n = flags.Int("n", 10, "number of results");
  flags.ParseOrExit(args);
  std::string query = JoinArgs(flags.Args());
  if (TrimSpace(query).empty()) {
    return Error("usage: brindlemarsh search [--rerank] [-n 10] \"words\"");
  }
  BRM_ASSIGN_OR_RETURN(auto session, Session::Open(data));
  if (session->lib().Books().empty()) {
    return Error(
        "the library is empty; run `brindlemarsh packs` and `brindlemarsh "
        "fetch <pack>`");
  }
  // Clamped before the cast so that the value fits an int: 5000000 becomes 1000000 and -3 becomes
  // 0.
  int limit = *n > 1000000 ? 1000000 : *n < 0 ? 0 : static_cast<int>(*n);
  library::SearchResults found = session->lib().Search(ctx, query, limit);
  if (*rerank) {
    // The hits are moved in and replaced by the list that comes back; found.indexed is left alone
    // for the note below.
    found.results = session->assistant()
                        .Rerank(ctx, query, std::move(found.results))
                        .results;
  }
  Style st = Style::New();
  std::string out;
  if (!found.indexed) {
    out += st.Dim(
               "No full-text index yet, so these are title matches. Run "
               "`brindlemarsh index "
               "--all`.") +
           "\n";
  }
  if (found.results.empty()) {
    out += Sprintf("Nothing found for %q.\n", Excerpt(query));
  }
  int number = 0;
  for (const library::Result& hit : found.results) {
    ++number;
    out += Sprintf("%s %s  %s\n", st.Accent(Sprintf("%2d.", number)),
                   st.Bold(Printable(hit.title)),
                   st.Dim(Printable(hit.book->title)));
    if (!hit.snippet.empty()) {
      // 76 characters and the indent of 4 make 80 columns.
      std::string wrapped = WrapText(Printable(hit.snippet), 76);
      out += "    " + ReplaceAll(wrapped, "\n", "\n    ") + "\n";
    }
  }
  Out(out);
  return Ok();
}

Result<void> ReadCmd(const Context&, const std::string& data,
                     const std::vector<std::string>& args) {
  std::string title(TrimSpace(JoinArgs(args)));
  if (title.empty()) return Error("usage: brindlemarsh read \"Article title\"");
  BRM_ASSIGN_OR_RETURN(auto session, Session::Open(data));
  std::vector<library::Result> suggestions = session->lib().Suggest(title, 5);
  if (suggestions.empty())
    return Errorf("no article titled %q; try `brindlemarsh search`",
                  Excerpt(title));
  // The first suggestion is the fallback; a title equal to the typed one apart from case wins over
  // it. pick points into suggestions, which must not change while it is in use.
  const library::Result* pick = &suggestions[0];
  for (const library::Result& s : suggestions) {
    if (utf8::EqualFold(s.title, title)) {
      pick = &s;
      break;
    }
  }
  // The article is shown whole, so each step lets go of what the one before
  // it made: a very large article is held about twice, not six times.
  std::string body;
  {
    BRM_ASSIGN_OR_RETURN(zim::Bytes html,
                         pick->book->archive->Content(pick->entry));
    body = Printable(index::Text(html.view(), 0), true);
  }
  std::string wrapped = WrapText(body, 80);
  // Swapping with an empty string gives the memory back, where clear() could keep it.
  std::string().swap(body);
  Style st = Style::New();
  std::string text =
      st.Bold(Printable(pick->entry.title.empty() ? pick->title
                                                  : pick->entry.title)) +
      "\n" +
      st.Dim(Printable(pick->book->title) + " \xC2\xB7 " +
             session->Link(pick->url)) +
      "\n\n";
  // Room for the whole page at once, so that appending the article does not reallocate.
  text.reserve(text.size() + wrapped.size() + 1);
  text += wrapped;
  std::string().swap(wrapped);
  // WrapText strips trailing newlines, so the last line gets its own here. The heading adds three
  // lines: an article of 37 wrapped lines makes 40, which is just enough for the pager.
  text += "\n";
  return Page(text);
}

}  // namespace brm::cli
