// GET /search, the search page; GET /api/search and GET /api/suggest, the
// same search and the title suggestions as data.
#include <chrono>

#include "assist/assistant.h"
#include "base/strings.h"
#include "server/server.h"

namespace brm::server {

namespace {

// A search and its ranking together may take this long; then they end with
// what they have.
constexpr auto kSearchTime = std::chrono::seconds(20);
constexpr size_t kSearchQueryBytes = 500;
constexpr int kSearchResults = 20;
constexpr size_t kSuggestQueryBytes = 200;
constexpr int kSuggestions = 10;
constexpr int kPageTitles = 8;

struct Found {
  std::vector<library::Result> results;
  bool indexed = false;
  bool reranked = false;
};

// The search of the search page and the search API: up to 20 hits for q,
// reordered by meaning when rerank is set, within ctx.
Found Find(const Server& s, const Context& ctx, std::string_view q,
           bool rerank) {
  std::shared_ptr<library::Library> lib = s.library();
  library::SearchResults sr = lib->Search(ctx, q, kSearchResults);
  Found f{std::move(sr.results), sr.indexed, false};
  if (rerank) {
    assist::Ranked ranked =
        s.MakeAssistant(*lib).Rerank(ctx, q, std::move(f.results));
    f.results = std::move(ranked.results);
    f.reranked = ranked.reranked;
  }
  return f;
}

// One row of a search or suggestion answer.
json::Value ToAPI(const library::Result& r) {
  json::Value v = {{"book", r.book ? r.book->title : ""},
                   {"title", r.title},
                   {"url", r.url}};
  if (!r.snippet.empty()) v["snippet"] = r.snippet;
  return v;
}

json::Value ToAPI(const std::vector<library::Result>& results) {
  json::Value list = json::Value::array();
  for (const library::Result& r : results) list.push_back(ToAPI(r));
  return list;
}

Data ToPage(const library::Result& r) {
  // The page writes the link as "/" + its path.
  return Data{{"Path", r.url.substr(r.url.empty() ? 0 : 1)},
              {"Title", r.title},
              {"Book", r.book ? r.book->title : ""},
              {"Snippet", r.snippet}};
}

std::vector<Data> ToPage(const std::vector<library::Result>& results) {
  std::vector<Data> rows;
  for (const library::Result& r : results) rows.push_back(ToPage(r));
  return rows;
}

}  // namespace

void Server::SearchPage(httpserver::ResponseWriter& w, httpserver::Request& r) {
  const std::string q(TrimSpace(r.QueryValue("q")));
  Data data{{"Title", "Search"}, {"Page", "search"}, {"Q", q}};
  // Released after rendering, when the handler returns.
  auto [ctx, cancel] = WithTimeout(r.context(), kSearchTime);
  if (!q.empty()) {
    Found f = Find(*this, ctx, q, r.QueryValue("rerank") == "1");
    std::vector<library::Result> titles = library()->Suggest(q, kPageTitles);
    data.Set("HasResults", !f.results.empty());
    data.Set("Results", ToPage(f.results));
    data.Set("Indexed", f.indexed);
    data.Set("Reranked", f.reranked);
    data.Set("HasTitles", !titles.empty());
    data.Set("Titles", ToPage(titles));
  } else {
    std::vector<Data> guide;
    for (const GuideTopic& t : GuideTopics()) guide.push_back(t.ToData());
    data.Set("HasGuide", !guide.empty());
    data.Set("Guide", std::move(guide));
  }
  Render(w, "search.html", std::move(data));
}

void Server::ApiSearch(httpserver::ResponseWriter& w, httpserver::Request& r) {
  const std::string q =
      assist::Truncate(TrimSpace(r.QueryValue("q")), kSearchQueryBytes);
  auto [ctx, cancel] = WithTimeout(r.context(), kSearchTime);
  Found f = Find(*this, ctx, q, r.QueryValue("rerank") == "1");
  WriteJSON(w, json::Value{{"indexed", f.indexed},
                           {"reranked", f.reranked},
                           {"results", ToAPI(f.results)}});
}

void Server::ApiSuggest(httpserver::ResponseWriter& w, httpserver::Request& r) {
  // Not trimmed here: each archive trims the query itself.
  const std::string q = assist::Truncate(r.QueryValue("q"), kSuggestQueryBytes);
  WriteJSON(w, ToAPI(library()->Suggest(q, kSuggestions)));
}

}  // namespace brm::server
