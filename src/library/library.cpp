/*
 * Answers queries over the set of open books. Each operation copies shared pointers under the
 * mutex and then works without it, so a slow search holds up nobody and a concurrent Close cannot
 * take a book away in mid-use. Search collects hits per book, scales, sorts and cuts them, and
 * only then reads text; without an index it takes its candidates from Suggest. Page goes straight
 * to one entry of one book.
 */
#include "library/library.h"

#include <algorithm>

#include "base/log.h"
#include "index/text.h"
#include "index/words.h"
#include "library/snippet.h"

namespace brm::library {

std::vector<std::shared_ptr<const library::Book>> Library::Books() const {
  MutexLock lock(&mu_);
  return books_;
}

std::shared_ptr<const library::Book> Library::Book(std::string_view id) const {
  MutexLock lock(&mu_);
  for (const auto& b : books_) {
    if (b->id == id) return b;
  }
  return nullptr;
}

void Library::Close() {
  // Declared outside the locked block so that the books are destroyed after mu_ is released;
  // closing archives under the lock would stall the other callers.
  std::vector<std::shared_ptr<const library::Book>> books;
  {
    MutexLock lock(&mu_);
    books.swap(books_);
  }
  // Books that nobody else holds close here, each index before its archive.
}

SearchResults Library::Search(const Context& ctx, std::string_view query,
                              int n) const {
  SearchResults out;
  const auto books = Books();
  for (const auto& b : books) {
    if (b->index) out.indexed = true;
  }
  // Comes after the loop above so that indexed is right even when no results are wanted.
  if (n <= 0) return out;

  if (out.indexed) {
    for (const auto& b : books) {
      if (!b->index) continue;
      // Each book is asked for the full n, since all of the final n may come from one book.
      index::Hits found = b->index->Search(ctx, query, n);
      if (found.error) {
        Logf("search %s: %v", b->id, *found.error);
        continue;
      }
      if (found.hits.empty()) continue;
      // The book's best hit (bm25 is negative; lower is better) scores 1.
      const double best = found.hits.front().score;
      for (const index::Hit& h : found.hits) {
        auto e = b->archive->EntryAt(h.entry);
        if (!e.ok()) continue;
        Result r;
        r.book = b;
        r.title = e->title;
        r.url = b->URL(*e);
        r.entry = std::move(e).value();
        // With a best of -4, a hit of -3 scores 0.75. A best of 0 would divide by zero, so those
        // hits get 1.
        r.score = best == 0 ? 1 : h.score / best;
        out.results.push_back(std::move(r));
      }
    }
  } else {
    // Suggest leaves the scores at 0, so the stable sort below keeps its order.
    out.results = Suggest(query, n);
  }

  std::stable_sort(
      out.results.begin(), out.results.end(),
      [](const Result& a, const Result& b) { return a.score > b.score; });
  // Cutting before the loop below means that at most n entries are read and turned into text.
  if (out.results.size() > static_cast<size_t>(n)) out.results.resize(n);

  const std::vector<std::string> words = index::Words(query);
  for (Result& r : out.results) {
    auto html = r.book->archive->Content(r.entry);
    // An unreadable hit stays in the list, just without text and snippet.
    if (!html.ok()) continue;
    r.text = index::Text(html->view(), index::kResultTextCap);
    r.snippet = Snippet(r.text, words);
  }
  return out;
}

std::vector<Result> Library::Suggest(std::string_view query, int n) const {
  std::vector<Result> out;
  if (n <= 0) return out;
  for (const auto& b : Books()) {
    if (out.size() >= static_cast<size_t>(n)) break;
    zim::Suggestions s = b->archive->SuggestTitles(query, n);
    // No continue here: matches found before the error are still used.
    if (s.error) Logf("suggest %s: %v", b->id, *s.error);
    for (zim::Match& m : s.matches) {
      if (out.size() >= static_cast<size_t>(n)) break;
      Result r;
      r.book = b;
      r.title = std::move(m.title);
      r.url = b->URL(m.entry);
      r.entry = std::move(m.entry);
      out.push_back(std::move(r));
    }
  }
  return out;
}

brm::Result<Result> Library::Page(std::string_view book_id,
                                  std::string_view path, int64_t cap) const {
  auto b = Book(book_id);
  if (!b) return ErrNotExist;
  char ns = 'C';
  if (!b->archive->NewNamespaces()) {
    // The shortest valid path is three bytes, as in "A/x". "A/Main Page" gives namespace 'A' and
    // path "Main Page".
    if (path.size() < 3 || path[1] != '/') return ErrNotExist;
    ns = path[0];
    path.remove_prefix(2);
  }
  BRM_ASSIGN_OR_RETURN(zim::Entry found, b->archive->Find(ns, path));
  // From here on the redirect's target counts: its type is checked, and its title and URL are
  // returned.
  BRM_ASSIGN_OR_RETURN(zim::Entry e, b->archive->Resolve(found));
  if (!zim::IsArticleMime(e.mime)) return ErrNotExist;
  BRM_ASSIGN_OR_RETURN(zim::Bytes html, b->archive->Content(e));
  Result r;
  r.book = b;
  r.title = e.title;
  r.url = b->URL(e);
  r.text = index::Text(html.view(), cap);
  // Moves e away, so it has to follow the last use of e above.
  r.entry = std::move(e);
  r.score = 1;
  return r;
}

}  // namespace brm::library
