// The models the program knows, their states in the model server, and the
// ranking of search hits by embeddings.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "assist/assistant.h"
#include "assist/internal.h"
#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"

namespace brm::assist {

namespace {

// Reranking texts are cut to this many bytes after their title.
constexpr size_t kRerankText = 1000;

// Lets a digest with the prefix equal the same digest without it; both sides of each comparison
// below go through here. The result is a view, which is why Models stores a copy of it in its map.
std::string_view Digest(std::string_view d) { return TrimPrefix(d, "sha256:"); }

// The local model server as a Provider: the client and one model tag.
class LocalProvider : public Provider {
 public:
  LocalProvider(ollama::Client c, std::string model)
      : c_(std::move(c)), model_(std::move(model)) {}

  Result<void> Chat(const Context& ctx,
                    const std::vector<ollama::Message>& messages,
                    const ollama::TokenFn& on_token) override {
    return c_.Chat(ctx, model_, messages, on_token);
  }
  // Makes ChatAbout start the system message with the offline introduction.
  bool Online() const override { return false; }

 private:
  const ollama::Client c_;
  const std::string model_;
};

// The tag of the first usable embedding model; a failed model list counts
// as none.
std::optional<std::string> EmbedModel(const Assistant& as, const Context& ctx) {
  // Asks the model server for its tags on each call, so a reranking costs this request as well as
  // the embedding one, both within the caller's time limit.
  ModelList list = as.Models(ctx);
  if (list.error) return std::nullopt;
  for (const ModelInfo& m : list.models) {
    // The first match in list order wins. Models gives hub records the role "chat", so an
    // embedding model can come only from the catalogue.
    if (m.model.role == "embed" && m.usable) return m.model.ollama;
  }
  return std::nullopt;
}

}  // namespace

namespace internal {

double Cosine(const std::vector<float>& a, const std::vector<float>& b) {
  // Components past the shorter length count neither in the product nor in the lengths.
  size_t m = std::min(a.size(), b.size());
  double dot = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < m; ++i) {
    double x = a[i], y = b[i];
    dot += x * y;
    aa += x * x;
    bb += y * y;
  }
  // Avoids dividing by zero; empty vectors end here too, since the loop has not run.
  if (aa == 0 || bb == 0) return 0;
  // For (3, 4) and (4, 3) the product is 24 and both squared lengths are 25, so the result is 24 /
  // sqrt(625) = 0.96.
  return dot / std::sqrt(aa * bb);
}

}  // namespace internal

// Takes one tag list from the server and judges both the catalogue's models and the hub records
// against it, so all states in a result belong to the same moment.
ModelList Assistant::Models(const Context& ctx) const {
  ModelList out;
  // Tag to bare digest. It stays empty when the tag request fails, and each model below then reads
  // "not installed"; callers that need the truth look at out.error first.
  std::map<std::string, std::string, std::less<>> installed;
  Result<std::vector<ollama::Model>> tags = ollama->Tags(ctx);
  if (tags.ok()) {
    for (const ollama::Model& m : *tags)
      installed[m.name] = std::string(Digest(m.digest));
  } else {
    out.error = tags.error();
  }

  for (const catalog::Model& m : cat->models) {
    ModelInfo info;
    info.model = m;
    info.label = m.name;
    info.checked = true;
    info.pinned = !m.digest.empty();
    auto it = installed.find(m.ollama);
    info.installed = it != installed.end();
    if (info.installed) {
      // A catalogue model without a digest is accepted with whatever is installed; one with a
      // digest must match it. The iterator may be read here only because the tag was found.
      info.digest_ok = !info.pinned || Digest(m.digest) == it->second;
    }
    // Enough on its own, as digest_ok stays false for a model that is not installed.
    info.usable = info.digest_ok;
    if (!info.installed) {
      info.problem = "not installed";
    } else if (!info.digest_ok) {
      info.problem = "installed digest does not match the catalogue";
    }
    out.models.push_back(std::move(info));
  }

  for (const usermodels::Record& r : user) {
    // A hub model counts once the model server has imported it.
    if (r.ollama.empty() || r.ollama_digest.empty()) continue;
    ModelInfo info;
    info.model.id = r.id;
    info.model.name = r.name;
    info.model.ollama = r.ollama;
    info.model.role = "chat";
    info.model.maker = r.maker;
    info.model.licence = r.licence;
    info.source = "huggingface";
    // Records without a digest were skipped above, so there is one to compare with.
    info.pinned = true;
    info.label = r.name;
    auto it = installed.find(r.ollama);
    info.installed = it != installed.end();
    // The order matters: the iterator must not be read when the tag was not found. Unlike a
    // catalogue model, a hub model has no way round the digest check.
    info.digest_ok = info.installed && Digest(r.ollama_digest) == it->second;
    info.usable = info.digest_ok;
    if (!info.installed) {
      info.problem = "not installed";
    } else if (!info.digest_ok) {
      info.problem = "installed digest does not match the download";
    }
    out.models.push_back(std::move(info));
  }
  return out;
}

Result<ModelInfo> Assistant::Usable(const Context& ctx, std::string_view tag,
                                    std::string_view role) const {
  ModelList list = Models(ctx);
  // Checked before the list, which would otherwise blame the model as "not installed" when the
  // server could not be asked.
  if (list.error) return Errorf("Ollama is not reachable: %w", *list.error);
  for (const ModelInfo& m : list.models) {
    // Both must match: an embedding model's tag asked for as "chat" ends in the "not in the
    // catalogue" error.
    if (m.model.ollama != tag || m.model.role != role) continue;
    // The first match decides; a later entry with the same tag and role is not tried when this one
    // is unusable.
    if (m.usable) return m;
    return Error::WithPayload(Sprintf("model %s: %s", tag, m.problem), m);
  }
  return Errorf("model %s is not in the catalogue for %s", tag, role);
}

Result<std::string> Assistant::DefaultChat(const Context& ctx) const {
  ModelList list = Models(ctx);
  if (list.error) return Errorf("Ollama is not reachable: %w", *list.error);
  for (const ModelInfo& m : list.models) {
    // Models lists hub records last, so one is picked only when no catalogue chat model is usable.
    if (m.model.role == "chat" && m.usable) return m.model.ollama;
  }
  return Error(
      "no catalogue chat model is installed; run `brindlemarsh models`");
}

Ranked Assistant::Rerank(const Context& ctx, std::string_view question,
                         std::vector<library::Result> results) const {
  // Nothing to reorder, so the requests to the model server are saved.
  if (results.size() < 2) return {std::move(results), false};
  std::optional<std::string> model = EmbedModel(*this, ctx);
  if (!model) return {std::move(results), false};

  // The question takes place 0, which puts result i at place i + 1 here and in the vectors that
  // come back.
  std::vector<std::string> inputs{std::string(question)};
  for (const library::Result& r : results)
    inputs.push_back(r.title + ". " + Truncate(r.text, kRerankText));
  Result<std::vector<std::vector<float>>> vectors =
      ollama->Embed(ctx, *model, inputs);
  // The results have not been touched yet, so the caller gets them in the search's order and the
  // answer goes on without reranking.
  if (!vectors.ok()) {
    Logf("rerank: %v", vectors.error());
    return {std::move(results), false};
  }

  std::vector<double> score(results.size());
  for (size_t i = 0; i < results.size(); ++i)
    score[i] = internal::Cosine((*vectors)[0], (*vectors)[i + 1]);
  // Sorts positions and not the results, so that score keeps its meaning during the sort. Scores
  // 0.2, 0.9, 0.9 give the order 1, 2, 0: the two equal ones stay as the search had them.
  std::vector<size_t> order(results.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return score[a] > score[b]; });
  Ranked out;
  out.reranked = true;
  out.results.reserve(results.size());
  // Each position occurs once in order, so no result is moved from twice.
  for (size_t i : order) out.results.push_back(std::move(results[i]));
  return out;
}

std::unique_ptr<Provider> Assistant::Local(std::string_view tag) const {
  return std::make_unique<LocalProvider>(*ollama, std::string(tag));
}

json::Value ToJSON(const ModelInfo& m) {
  json::Value v = json::Value::object();
  const catalog::Model& c = m.model;
  v["id"] = c.id;
  v["name"] = c.name;
  v["ollama"] = c.ollama;
  v["role"] = c.role;
  v["maker"] = c.maker;
  v["origin"] = c.origin;
  v["licence"] = c.licence;
  v["digest"] = c.digest;
  v["notes"] = c.notes;
  // Left out as a whole when the model has none, like the empty problem, label and source below;
  // the flags are written even when false.
  if (c.phone) {
    v["phone"] = {{"label", c.phone->label},
                  {"file", c.phone->file},
                  {"url", c.phone->url},
                  {"size", c.phone->size},
                  {"sha256", c.phone->sha256}};
  }
  v["installed"] = m.installed;
  v["pinned"] = m.pinned;
  v["digest_ok"] = m.digest_ok;
  v["usable"] = m.usable;
  if (!m.problem.empty()) v["problem"] = m.problem;
  v["online"] = m.online;
  if (!m.label.empty()) v["label"] = m.label;
  if (!m.source.empty()) v["source"] = m.source;
  v["checked"] = m.checked;
  return v;
}

json::Value ToJSON(const Source& s) {
  return {{"n", s.n}, {"title", s.title}, {"book", s.book}, {"url", s.url}};
}

}  // namespace brm::assist
