// The fake model server's routes, one handler each, with Ollama's field
// names and status codes (listed in fake_ollama.h).
#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

#include "base/strings.h"
#include "httpclient/testing/server.h"
#include "ollama/testing/fake_state.h"

namespace brm::ollama::testing {

namespace {

using httplib::Request;
using httplib::Response;

// The star also matches an empty or short name, so such a request still reaches BlobHead or
// BlobUpload, which judge the name themselves.
constexpr char kBlobPath[] = R"(/api/blobs/sha256:([0-9a-fA-F]*))";

void SetJSON(Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_content(json::Dump(v), "application/json; charset=utf-8");
}

void SetError(Response& res, int status, const std::string& msg) {
  json::Value v = json::Value::object();
  v["error"] = msg;
  SetJSON(res, status, v);
}

// The request's JSON object, or nullopt after answering 400 with error_text.
std::optional<json::Value> ObjectBody(const Request& req, Response& res,
                                      const std::string& error_text) {
  Result<json::Value> body = json::Parse(req.body);
  // Valid JSON of another kind, such as [1], is refused like broken JSON, so callers may look up
  // fields at once.
  if (!body.ok() || !body->is_object()) {
    SetError(res, 400, error_text);
    return std::nullopt;
  }
  return std::move(body).value();
}

void SetModelNotFound(Response& res, const std::string& model) {
  SetError(res, 404, "model \"" + model + "\" not found, try pulling it first");
}

// The digest keeps the letter case of the path, and both handlers compare it exactly.
std::string BlobDigest(const Request& req) {
  return std::string(TrimPrefix(req.path, "/api/blobs/sha256:"));
}

void Version(FakeState&, const Request&, Response& res) {
  SetJSON(res, 200, json::Value{{"version", "0.12.6"}});
}

void Tags(FakeState& st, const Request&, Response& res) {
  json::Value list = json::Value::array();
  {
    // Held only while the list is copied out; the JSON text is built after the release. The names
    // in order must all be keys of models, since at() throws on a missing one.
    MutexLock lock(&st.mu);
    for (const std::string& name : st.order) {
      const FakeState::Installed& m = st.models.at(name);
      json::Value e = json::Value::object();
      e["name"] = name;
      e["model"] = name;
      e["modified_at"] = "2026-10-27T12:00:00.000000000Z";
      e["size"] = m.size;
      e["digest"] = m.digest;
      e["details"] = {
          {"parent_model", ""},     {"format", "gguf"},
          {"family", "granite"},    {"families", {"granite"}},
          {"parameter_size", "3B"}, {"quantization_level", "Q4_K_M"}};
      list.push_back(std::move(e));
    }
  }
  SetJSON(res, 200, json::Value{{"models", list}});
}

// Takes what it needs from the state under the lock, turns a plain answer into a ChatScript, and
// then streams both kinds through the same provider. A script set by the test goes out as it
// stands, without a check that the model is installed.
void Chat(FakeState& st, const Request& req, Response& res) {
  std::optional<json::Value> body =
      ObjectBody(req, res, "invalid character in request body");
  if (!body) return;
  std::string model = json::GetString(*body, "model").value_or("");
  std::optional<ChatScript> script;
  std::vector<std::string> pieces;
  {
    MutexLock lock(&st.mu);
    script = st.script;
    // Taken and cleared under one lock, so of two chats arriving together only one gets a script
    // meant for a single answer.
    if (script && script->once) st.script.reset();
    // answer_fn runs with mu held, so it must not call anything that takes mu. It also runs when a
    // script is about to answer, and its pieces are then dropped.
    pieces = st.answer_fn ? st.answer_fn(*body) : st.answer;
  }
  if (!script) {
    // Has() takes mu itself, which is why the block above has to end first.
    if (!st.Has(model)) {
      SetModelNotFound(res, model);
      return;
    }
    script.emplace();
    for (const auto& p : pieces) {
      script->lines.push_back(FakeOllama::ChatLine(model, p));
    }
    script->lines.push_back(FakeOllama::DoneLine(model));
  }
  // The provider runs after this handler has returned, so the lines live on the heap, shared with
  // the lambda, and not in a local.
  auto lines = std::make_shared<ChatScript>(std::move(*script));
  res.status = 200;
  FakeState* state = &st;  // outlives the server that runs this provider
  res.set_chunked_content_provider(
      "application/x-ndjson", [lines, state](size_t, httplib::DataSink& sink) {
        for (const std::string& line : lines->lines) {
          if (lines->delay.count() > 0) {
            std::this_thread::sleep_for(lines->delay);
          }
          std::string out = line + "\n";
          // A client that has left is noticed only when a write fails, so a pause before the line
          // delays the count by as much. The signal wakes those waiting for broken_off to grow.
          if (!sink.write(out.data(), out.size())) {
            MutexLock lock(&state->mu);
            ++state->broken_off;
            state->broken_cv.SignalAll();
            return false;
          }
        }
        if (!lines->complete) return false;  // break off without the end
        // Sends the closing chunk that tells the client the answer is whole. All lines go out in a
        // single call of the provider, so it is not called again.
        sink.done();
        return true;
      });
}

// Answers one vector per string input, whether "input" is a single string or an array. Array
// elements that are not strings are skipped, so ["a", 1, "b"] gives two vectors.
void Embed(FakeState& st, const Request& req, Response& res) {
  std::optional<json::Value> body =
      ObjectBody(req, res, "invalid request body");
  if (!body) return;
  std::string model = json::GetString(*body, "model").value_or("");
  if (!st.Has(model)) {
    SetModelNotFound(res, model);
    return;
  }
  std::vector<std::string> inputs;
  if (const json::Value* in = json::Find(*body, "input")) {
    if (in->is_string()) inputs.push_back(in->get<std::string>());
    if (in->is_array()) {
      for (const auto& x : *in) {
        if (x.is_string()) inputs.push_back(x.get<std::string>());
      }
    }
  }
  std::optional<int> count;
  {
    // Only the count is read under this lock: EmbeddingOf() below takes mu on each call and must
    // find it free.
    MutexLock lock(&st.mu);
    count = st.embed_count;
  }
  json::Value vecs = json::Value::array();
  // A set count overrides the number of inputs. With two inputs, a count of 1 drops the second
  // vector and a count of 3 adds one made from an empty input.
  size_t n = count ? static_cast<size_t>(*count) : inputs.size();
  for (size_t i = 0; i < n; ++i) {
    vecs.push_back(st.EmbeddingOf(i < inputs.size() ? inputs[i] : ""));
  }
  json::Value v = json::Value::object();
  v["model"] = model;
  v["embeddings"] = std::move(vecs);
  v["total_duration"] = 500000;
  v["load_duration"] = 100000;
  // Counts the inputs read, not the vectors answered, so it does not follow embed_count.
  v["prompt_eval_count"] = static_cast<int64_t>(inputs.size());
  SetJSON(res, 200, v);
}

// cpp-httplib routes HEAD to the GET handlers; the server itself only
// answers HEAD here.
void BlobHead(FakeState& st, const Request& req, Response& res) {
  if (req.method != "HEAD") {
    res.status = 405;
    return;
  }
  // A HEAD answer carries no body, so the status alone says whether the blob is stored.
  MutexLock lock(&st.mu);
  res.status = st.blobs.count(BlobDigest(req)) != 0 ? 200 : 404;
}

void BlobUpload(FakeState& st, const Request& req, Response& res) {
  std::string want = BlobDigest(req);
  std::string got = FakeDigest(req.body);
  // Hashing is done before the lock is taken, and nothing is stored on a mismatch. A blob's key is
  // therefore the digest of its bytes, and a repeated upload just writes the same bytes again.
  if (got != want) {
    SetError(res, 400,
             "digest mismatch, expected \"sha256:" + want +
                 "\", got \"sha256:" + got + "\"");
    return;
  }
  {
    MutexLock lock(&st.mu);
    st.blobs[want] = req.body;
  }
  res.status = 201;
}

void Create(FakeState& st, const Request& req, Response& res) {
  std::optional<json::Value> body =
      ObjectBody(req, res, "invalid request body");
  if (!body) return;
  std::string model = json::GetString(*body, "model").value_or("");
  const json::Value* files = json::Find(*body, "files");
  if (model.empty() || files == nullptr || !files->is_object() ||
      files->empty()) {
    SetError(res, 400, "neither 'from' or 'files' was specified");
    return;
  }
  int64_t size = 0;
  std::string digests;
  {
    // One lock spans the lookups and Put(), so the blobs found are still there when the model is
    // listed. A missing blob returns before Put() and leaves the models as they were.
    MutexLock lock(&st.mu);
    for (const auto& [name, digest] : files->items()) {
      // The "sha256:" prefix may be absent. A digest that is not a string becomes an empty name
      // and goes through the same lookup.
      std::string hex =
          digest.is_string()
              ? std::string(TrimPrefix(digest.get<std::string>(), "sha256:"))
              : "";
      auto it = st.blobs.find(hex);
      if (it == st.blobs.end()) {
        SetError(res, 400, "blob sha256:" + hex + " not found");
        return;
      }
      size += static_cast<int64_t>(it->second.size());
      digests += hex;
    }
    // The model's size is the sum of its blobs, so 100 and 50 bytes list as 150. Its digest is
    // made from the joined blob digests, so the same blobs in the same order give the same one.
    st.Put(model, {FakeDigest(digests), size});
  }
  SetJSON(res, 200, json::Value{{"status", "success"}});
}

void Delete(FakeState& st, const Request& req, Response& res) {
  auto body = json::Parse(req.body);
  std::string model;
  // A body that does not parse leaves the name empty and goes on to Erase(), so this route has no
  // 400 answer of its own.
  if (body.ok()) model = json::GetString(*body, "model").value_or("");
  MutexLock lock(&st.mu);
  if (!st.Erase(model)) {
    SetError(res, 404, "model '" + model + "' not found");
    return;
  }
  res.status = 200;
}

}  // namespace

void InstallRoutes(httplib::Server& srv, std::shared_ptr<FakeState> st) {
  using Handler = void (*)(FakeState&, const Request&, Response&);
  // Every route first records the request and gives a canned answer that
  // is due.
  auto route = [st](Handler handler) {
    // Each handler holds a share of the state, which keeps it alive as long as the server has its
    // routes; the bare pointer in Chat's provider relies on that. When a canned answer is given
    // the real handler does not run, so a pending chat script stays for a later request.
    return [st, handler](const Request& req, Response& res) {
      if (!st->AnswerCanned(req, res)) handler(*st, req, res);
    };
  };
  // Lets an upload of any size through to BlobUpload instead of having the server refuse it.
  srv.set_payload_max_length(std::numeric_limits<size_t>::max());
  srv.Get("/api/version", route(Version));
  srv.Get("/api/tags", route(Tags));
  srv.Post("/api/chat", route(Chat));
  srv.Post("/api/embed", route(Embed));
  srv.Get(kBlobPath, route(BlobHead));
  srv.Post(kBlobPath, route(BlobUpload));
  srv.Post("/api/create", route(Create));
  srv.Delete("/api/delete", route(Delete));
}

}  // namespace brm::ollama::testing
