// The assistant: answers a question from the user's own library with
// numbered sources, through any chat model behind Provider.
//
// An answer goes like this: the library's full-text indexes are searched for
// the question, weak and off-topic hits are dropped (Relevant), the rest are
// reordered by meaning when an embedding model is installed (Rerank), at
// most four become numbered sources, and they are written into the system
// message together with fixed rules for the model; the whole conversation
// then goes to the provider, whose answer streams back piece by piece.
//
//   assist::Assistant as{lib.get(), &cat, &client, {}};
//   BRM_ASSIGN_OR_RETURN(std::string tag, as.DefaultChat(ctx));
//   auto provider = as.Local(tag);
//   BRM_RETURN_IF_ERROR(as.Chat(ctx, *provider, messages, /*use_library=*/true,
//                               on_sources, on_token));
//
// The same type reports the state of every model the program knows (the
// catalogue's and those added from the model hub), picks the default chat
// model and the embedding model, and cleans conversations that arrive from
// outside (CleanMessages).
//
// Ownership: an Assistant is a plain record made by its caller, for one
// request or one terminal command; it owns none of what it points to, and
// the library, catalogue and client must outlive it. It keeps nothing
// between calls: every operation works from its four values and the answers
// of the library and the model server at that moment.
//
// Thread safety: an Assistant is never changed by its operations, and the
// library, catalogue and client are safe for concurrent use, so any number
// of threads may use assistants over the same library at once. Callbacks run
// on the calling thread: the sources callback once, before the provider is
// asked, and the token callback from the provider.
#ifndef BRM_ASSIST_ASSISTANT_H_
#define BRM_ASSIST_ASSISTANT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/provider.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "catalog/catalog.h"
#include "library/library.h"
#include "ollama/client.h"
#include "usermodels/usermodels.h"

namespace brm::assist {

// One numbered source of an answer.
struct Source {
  int n = 0;          // the number the answer cites it by, from 1
  std::string title;  // the entry's title
  std::string book;   // the title of the book that holds it
  std::string url;    // the entry's path under "/content/"
  std::string text;   // its plain text, for the prompt only; never in JSON
};

// One model with its state, for the pages and the terminal.
struct ModelInfo {
  catalog::Model model;  // for a hub model: id, name, tag, role, maker, licence
  bool installed = false;  // the model server lists its tag
  bool pinned = false;     // an expected digest is known
  bool digest_ok = false;  // the installed digest is the expected one
  bool usable = false;
  std::string problem;   // why it cannot be used; omitted when empty
  bool online = false;   // set by the web application for its online row
  std::string label;     // the name to show; omitted when empty
  std::string source;    // "huggingface" for a hub model; omitted when empty
  bool checked = false;  // catalogue models: vetted by the program
};

// Every model with its state, and the model server's error when its tag
// list could not be had (the list is then built with nothing installed).
struct ModelList {
  std::vector<ModelInfo> models;
  std::optional<Error> error;
};

// Results in a new order, and whether they were reordered.
struct Ranked {
  std::vector<library::Result> results;
  bool reranked = false;
};

// The sources found for a question and the prompt block written for them.
struct Found {
  std::vector<Source> sources;
  std::string block;
};

// Receives the sources of an answer: nullopt when nothing was found and no
// page was named (the web writes null), else the list. Its error is ignored.
using SourcesFn = std::function<Result<void>(
    const std::optional<std::vector<Source>>& sources)>;

struct Assistant {
  const library::Library* lib = nullptr;
  const catalog::Catalog* cat = nullptr;
  const ollama::Client* ollama = nullptr;
  // The hub model records; empty in the terminal commands.
  std::vector<usermodels::Record> user;

  // Every catalogue model in catalogue order, then every hub record that
  // has both a model-server tag and digest, in list order, with the states
  // from one tag list of the model server.
  ModelList Models(const Context& ctx) const;

  // The first listed model with that tag and role. A listed model that is
  // not usable fails with "model <tag>: <problem>" and the error carries the
  // ModelInfo (As<ModelInfo>()); no such model gives "model <tag> is not in
  // the catalogue for <role>"; a failed tag list "Ollama is not reachable:
  // <error>".
  Result<ModelInfo> Usable(const Context& ctx, std::string_view tag,
                           std::string_view role) const;

  // The tag of the first usable chat model (catalogue models first), or
  // "no catalogue chat model is installed; run `brindlemarsh models`", or
  // "Ollama is not reachable: <error>".
  Result<std::string> DefaultChat(const Context& ctx) const;

  // The results ordered by the cosine similarity of their embeddings to the
  // question's, highest first, stable. Unchanged and false with fewer than
  // two results, without a usable embedding model, or when the embedding
  // request fails (logged "rerank: %v").
  Ranked Rerank(const Context& ctx, std::string_view question,
                std::vector<library::Result> results) const;

  // At most four sources for the question, numbered from 1, with their
  // prompt block; the search and reranking together get at most 30 s.
  Found Sources(const Context& ctx, std::string_view question) const;

  // Builds the system message, reports the sources and asks the provider;
  // returns exactly the provider's result. messages holds at least one
  // message, the last being the user's question (the library is searched
  // with it when use_library is set). page, when not null, is the page the
  // user is reading: it becomes source 1. on_sources is called once before
  // the provider is asked when use_library is set or a page is given;
  // on_sources and on_token may be empty.
  Result<void> ChatAbout(const Context& ctx, Provider& provider,
                         const std::vector<ollama::Message>& messages,
                         bool use_library, const library::Result* page,
                         const SourcesFn& on_sources,
                         const ollama::TokenFn& on_token) const;

  // ChatAbout without a page.
  Result<void> Chat(const Context& ctx, Provider& provider,
                    const std::vector<ollama::Message>& messages,
                    bool use_library, const SourcesFn& on_sources,
                    const ollama::TokenFn& on_token) const;

  // The local model server's provider for tag, on this assistant's client.
  // Checks nothing: call Usable or DefaultChat first. The provider keeps its
  // own handle on the client.
  std::unique_ptr<Provider> Local(std::string_view tag) const;
};

// The conversation as a model may get it: the last 24 messages, roles
// "user" or "assistant" only ("role %q is not allowed"), each content cut
// to 32768 bytes, the last from the user ("the last message must be from
// the user"); an empty list fails with "no messages".
Result<std::vector<ollama::Message>> CleanMessages(
    const std::vector<ollama::Message>& messages);

// The results that score at least 0.4 and, when the question has content
// words, whose title and text hold the stems of at least half of them.
std::vector<library::Result> Relevant(
    std::string_view question, const std::vector<library::Result>& results);

// text cut to at most n bytes and still valid UTF-8: a text of at most n
// bytes comes back unchanged; a longer one keeps its first n bytes with every
// invalid byte among them removed (so a character split by the cut goes).
std::string Truncate(std::string_view text, size_t n);

// The JSON objects of the web application's answers: a model row with the
// catalogue model's members first, and a source without its text.
json::Value ToJSON(const ModelInfo& m);
json::Value ToJSON(const Source& s);

}  // namespace brm::assist

#endif  // BRM_ASSIST_ASSISTANT_H_
