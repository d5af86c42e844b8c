#include "ollama/testing/fake_ollama.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <thread>

#include "base/strings.h"
#include "httpclient/testing/server.h"

namespace brm::ollama::testing {

namespace {

constexpr char kCreatedAt[] = "2026-10-27T12:00:00.000000Z";

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<char*>(md), len));
}

void SetJSON(httplib::Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_content(json::Dump(v), "application/json; charset=utf-8");
}

void SetError(httplib::Response& res, int status, const std::string& msg) {
  json::Value v = json::Value::object();
  v["error"] = msg;
  SetJSON(res, status, v);
}

// The request's JSON object, or nullopt after answering 400 with error_text.
std::optional<json::Value> ObjectBody(const httplib::Request& req,
                                      httplib::Response& res,
                                      const std::string& error_text) {
  Result<json::Value> body = json::Parse(req.body);
  if (!body.ok() || !body->is_object()) {
    SetError(res, 400, error_text);
    return std::nullopt;
  }
  return std::move(body).value();
}

void SetModelNotFound(httplib::Response& res, const std::string& model) {
  SetError(res, 404, "model \"" + model + "\" not found, try pulling it first");
}

}  // namespace

struct FakeOllama::State {
  struct Canned {
    int status = 0;
    std::string body;
    std::string content_type;
    std::string location;
    int times = 1;
  };
  struct Installed {
    std::string digest;
    int64_t size = 0;
  };

  mutable std::mutex mu;
  std::vector<std::string> order;  // model names, listing order
  std::map<std::string, Installed> models;
  std::vector<std::string> answer = {"This is ", "the fake ", "answer."};
  std::function<std::vector<std::string>(const json::Value&)> answer_fn;
  std::optional<ChatScript> script;
  int embed_dims = 8;
  std::optional<int> embed_count;
  std::map<std::string, std::vector<Canned>> canned;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::vector<Recorded> requests;
  std::map<std::string, std::string> blobs;  // hex digest -> bytes

  // Records req; returns a canned answer when one is due.
  std::optional<Canned> Begin(const httplib::Request& req) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.content_type = req.get_header_value("Content-Type");
    r.body = req.body;
    r.has_content_length = req.has_header("Content-Length");
    if (r.has_content_length) {
      r.content_length =
          ParseInt(req.get_header_value("Content-Length")).value_or(-1);
    }
    r.user_agent = req.get_header_value("User-Agent");
    std::chrono::milliseconds delay{0};
    std::optional<Canned> due;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(std::move(r));
      if (auto d = delays.find(req.path); d != delays.end()) delay = d->second;
      if (auto c = canned.find(req.path);
          c != canned.end() && !c->second.empty()) {
        Canned& first = c->second.front();
        due = first;
        if (first.times > 0 && --first.times == 0) {
          c->second.erase(c->second.begin());
        }
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return due;
  }

  bool Has(const std::string& model) {
    std::lock_guard<std::mutex> lock(mu);
    return models.count(model) != 0;
  }

  // REQUIRES: mu held.
  void Put(const std::string& name, Installed m) {
    if (models.count(name) == 0) order.push_back(name);
    models[name] = std::move(m);
  }
  // REQUIRES: mu held. False when name is not installed.
  bool Erase(const std::string& name) {
    if (models.erase(name) == 0) return false;
    order.erase(std::remove(order.begin(), order.end(), name), order.end());
    return true;
  }
};

FakeOllama::FakeOllama()
    : server_(std::make_unique<httpclient::testing::TestServer>()),
      state_(std::make_shared<State>()) {
  Install();
  server_->Start();
}

FakeOllama::~FakeOllama() { server_->Stop(); }

std::string FakeOllama::URL() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

int FakeOllama::port() const { return server_->port(); }

void FakeOllama::AddModel(const std::string& name, const std::string& digest,
                          int64_t size) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->Put(name, {digest.empty() ? Sha256Hex(name) : digest, size});
}

void FakeOllama::RemoveModel(const std::string& name) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->Erase(name);
}

std::vector<std::string> FakeOllama::ModelNames() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->order;
}

void FakeOllama::SetAnswer(std::vector<std::string> pieces) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->answer = std::move(pieces);
  state_->answer_fn = nullptr;
}

void FakeOllama::SetAnswerFn(
    std::function<std::vector<std::string>(const json::Value&)> fn) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->answer_fn = std::move(fn);
}

void FakeOllama::SetChatScript(ChatScript script) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->script = std::move(script);
}

void FakeOllama::SetEmbedDims(int dims) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->embed_dims = dims;
}

void FakeOllama::SetEmbedCount(std::optional<int> count) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->embed_count = count;
}

std::vector<float> FakeOllama::EmbeddingOf(const std::string& input) const {
  int dims;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    dims = state_->embed_dims;
  }
  // Letter counts folded into dims buckets and normalised: texts that share
  // words point the same way, so rankings made from them are meaningful.
  std::vector<float> v(static_cast<size_t>(std::max(dims, 1)), 0.0f);
  for (unsigned char c : AsciiLower(input)) {
    if (std::isalnum(c)) v[c % v.size()] += 1.0f;
  }
  float norm = 0;
  for (float x : v) norm += x * x;
  if (norm > 0) {
    norm = std::sqrt(norm);
    for (float& x : v) x /= norm;
  }
  return v;
}

void FakeOllama::Fail(const std::string& path, int status, std::string body,
                      int times, std::string content_type) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->canned[path].push_back(
      {status, std::move(body), std::move(content_type), "", times});
}

void FakeOllama::Redirect(const std::string& path, int status,
                          std::string location, int times) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->canned[path].push_back(
      {status, "", "text/plain", std::move(location), times});
}

void FakeOllama::Delay(const std::string& path, std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->delays[path] = d;
}

std::vector<Recorded> FakeOllama::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

std::vector<Recorded> FakeOllama::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<Recorded> out;
  for (const auto& r : state_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeOllama::HasBlob(const std::string& hex_digest) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->blobs.count(hex_digest) != 0;
}

std::optional<std::string> FakeOllama::Blob(
    const std::string& hex_digest) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->blobs.find(hex_digest);
  if (it == state_->blobs.end()) return std::nullopt;
  return it->second;
}

void FakeOllama::Clear() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->requests.clear();
  state_->canned.clear();
  state_->delays.clear();
  state_->script.reset();
  state_->embed_count.reset();
}

std::string FakeOllama::ChatLine(const std::string& model,
                                 const std::string& content) {
  json::Value v = json::Value::object();
  v["model"] = model;
  v["created_at"] = kCreatedAt;
  v["message"] = {{"role", "assistant"}, {"content", content}};
  v["done"] = false;
  return json::Dump(v);
}

std::string FakeOllama::DoneLine(const std::string& model,
                                 const std::string& content) {
  json::Value v = json::Value::object();
  v["model"] = model;
  v["created_at"] = kCreatedAt;
  v["message"] = {{"role", "assistant"}, {"content", content}};
  v["done"] = true;
  v["done_reason"] = "stop";
  v["total_duration"] = 1200000;
  v["load_duration"] = 100000;
  v["prompt_eval_count"] = 12;
  v["prompt_eval_duration"] = 300000;
  v["eval_count"] = 5;
  v["eval_duration"] = 800000;
  return json::Dump(v);
}

std::string FakeOllama::ErrorLine(const std::string& message) {
  json::Value v = json::Value::object();
  v["error"] = message;
  return json::Dump(v);
}

void FakeOllama::Install() {
  httplib::Server& srv = server_->server();
  std::shared_ptr<State> st = state_;

  // Runs a canned answer if one is due; true when it did.
  auto canned = [st](const httplib::Request& req, httplib::Response& res) {
    std::optional<State::Canned> c = st->Begin(req);
    if (!c) return false;
    res.status = c->status;
    if (!c->location.empty()) res.set_header("Location", c->location);
    res.set_content(c->body, c->content_type.c_str());
    return true;
  };

  srv.Get("/api/version",
          [canned](const httplib::Request& req, httplib::Response& res) {
            if (canned(req, res)) return;
            SetJSON(res, 200, json::Value{{"version", "0.12.6"}});
          });

  srv.Get("/api/tags",
          [st, canned](const httplib::Request& req, httplib::Response& res) {
            if (canned(req, res)) return;
            json::Value list = json::Value::array();
            {
              std::lock_guard<std::mutex> lock(st->mu);
              for (const std::string& name : st->order) {
                const State::Installed& m = st->models.at(name);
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
          });

  srv.Post("/api/chat", [st, canned](const httplib::Request& req,
                                     httplib::Response& res) {
    if (canned(req, res)) return;
    std::optional<json::Value> body =
        ObjectBody(req, res, "invalid character in request body");
    if (!body) return;
    std::string model = json::GetString(*body, "model").value_or("");
    std::optional<ChatScript> script;
    std::vector<std::string> pieces;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      script = st->script;
      if (script && script->once) st->script.reset();
      pieces = st->answer_fn ? st->answer_fn(*body) : st->answer;
    }
    if (!script) {
      if (!st->Has(model)) {
        SetModelNotFound(res, model);
        return;
      }
      script.emplace();
      for (const auto& p : pieces) script->lines.push_back(ChatLine(model, p));
      script->lines.push_back(DoneLine(model));
    }
    auto lines = std::make_shared<ChatScript>(std::move(*script));
    res.status = 200;
    res.set_chunked_content_provider(
        "application/x-ndjson", [lines](size_t, httplib::DataSink& sink) {
          for (const std::string& line : lines->lines) {
            if (lines->delay.count() > 0) {
              std::this_thread::sleep_for(lines->delay);
            }
            std::string out = line + "\n";
            if (!sink.write(out.data(), out.size())) return false;
          }
          if (!lines->complete) return false;  // break off without the end
          sink.done();
          return true;
        });
  });

  srv.Post("/api/embed", [this, st, canned](const httplib::Request& req,
                                            httplib::Response& res) {
    if (canned(req, res)) return;
    std::optional<json::Value> body =
        ObjectBody(req, res, "invalid request body");
    if (!body) return;
    std::string model = json::GetString(*body, "model").value_or("");
    if (!st->Has(model)) {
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
      std::lock_guard<std::mutex> lock(st->mu);
      count = st->embed_count;
    }
    json::Value vecs = json::Value::array();
    size_t n = count ? static_cast<size_t>(*count) : inputs.size();
    for (size_t i = 0; i < n; ++i) {
      std::string input = i < inputs.size() ? inputs[i] : "";
      vecs.push_back(EmbeddingOf(input));
    }
    json::Value v = json::Value::object();
    v["model"] = model;
    v["embeddings"] = std::move(vecs);
    v["total_duration"] = 500000;
    v["load_duration"] = 100000;
    v["prompt_eval_count"] = static_cast<int64_t>(inputs.size());
    SetJSON(res, 200, v);
  });

  auto blob_digest = [](const httplib::Request& req) {
    return std::string(TrimPrefix(req.path, "/api/blobs/sha256:"));
  };

  srv.set_payload_max_length(std::numeric_limits<size_t>::max());
  // cpp-httplib routes HEAD to the GET handlers; the server itself only
  // answers HEAD here.
  srv.Get(R"(/api/blobs/sha256:([0-9a-fA-F]*))",
          [st, canned, blob_digest](const httplib::Request& req,
                                    httplib::Response& res) {
            if (canned(req, res)) return;
            if (req.method != "HEAD") {
              res.status = 405;
              return;
            }
            std::lock_guard<std::mutex> lock(st->mu);
            res.status = st->blobs.count(blob_digest(req)) != 0 ? 200 : 404;
          });
  srv.Post(R"(/api/blobs/sha256:([0-9a-fA-F]*))",
           [st, canned, blob_digest](const httplib::Request& req,
                                     httplib::Response& res) {
             if (canned(req, res)) return;
             std::string want = blob_digest(req);
             std::string got = Sha256Hex(req.body);
             if (got != want) {
               SetError(res, 400,
                        "digest mismatch, expected \"sha256:" + want +
                            "\", got \"sha256:" + got + "\"");
               return;
             }
             {
               std::lock_guard<std::mutex> lock(st->mu);
               st->blobs[want] = req.body;
             }
             res.status = 201;
           });

  srv.Post("/api/create", [st, canned](const httplib::Request& req,
                                       httplib::Response& res) {
    if (canned(req, res)) return;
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
      std::lock_guard<std::mutex> lock(st->mu);
      for (const auto& [name, digest] : files->items()) {
        std::string hex =
            digest.is_string()
                ? std::string(TrimPrefix(digest.get<std::string>(), "sha256:"))
                : "";
        auto it = st->blobs.find(hex);
        if (it == st->blobs.end()) {
          SetError(res, 400, "blob sha256:" + hex + " not found");
          return;
        }
        size += static_cast<int64_t>(it->second.size());
        digests += hex;
      }
      st->Put(model, {Sha256Hex(digests), size});
    }
    SetJSON(res, 200, json::Value{{"status", "success"}});
  });

  srv.Delete("/api/delete",
             [st, canned](const httplib::Request& req, httplib::Response& res) {
               if (canned(req, res)) return;
               auto body = json::Parse(req.body);
               std::string model;
               if (body.ok())
                 model = json::GetString(*body, "model").value_or("");
               std::lock_guard<std::mutex> lock(st->mu);
               if (!st->Erase(model)) {
                 SetError(res, 404, "model '" + model + "' not found");
                 return;
               }
               res.status = 200;
             });
}

}  // namespace brm::ollama::testing
