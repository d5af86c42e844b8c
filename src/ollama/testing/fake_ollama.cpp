/*
 * Implements the test server's shared state and the calls by which a test controls and inspects
 * it. The HTTP handlers and the test's own thread meet in one FakeState, whose mutex guards the
 * models, queued replies, settings and the request record. AnswerCanned records a request, applies
 * any delay and serves a queued reply if there is one; otherwise it leaves the answer to its
 * caller. The reply-line builders at the end use no shared state.
 */
#include "ollama/testing/fake_ollama.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "base/digest.h"
#include "base/strings.h"
#include "httpclient/testing/server.h"
#include "ollama/testing/fake_state.h"

namespace brm::ollama::testing {

namespace {

// Fixed, so that equal arguments give identical reply lines.
constexpr char kCreatedAt[] = "2026-10-27T12:00:00.000000Z";

}  // namespace

std::string FakeDigest(std::string_view data) {
  return Sha256Hex(data).value();
}

// Returns true when it has filled in res, and false when the caller still has to answer. The
// request is recorded in both cases, before the delay, so a test can see it while the reply is
// pending.
bool FakeState::AnswerCanned(const httplib::Request& req,
                             httplib::Response& res) {
  Recorded r;
  r.method = req.method;
  r.path = req.path;
  r.content_type = req.get_header_value("Content-Type");
  r.body = req.body;
  r.has_content_length = req.has_header("Content-Length");
  if (r.has_content_length) {
    // A length that does not parse is recorded as -1, which keeps it apart from a real 0.
    r.content_length =
        ParseInt(req.get_header_value("Content-Length")).value_or(-1);
  }
  r.user_agent = req.get_header_value("User-Agent");
  std::chrono::milliseconds delay{0};
  std::optional<Canned> due;
  {
    MutexLock lock(&mu);
    requests.push_back(std::move(r));
    if (auto d = delays.find(req.path); d != delays.end()) delay = d->second;
    if (auto c = canned.find(req.path);
        c != canned.end() && !c->second.empty()) {
      Canned& first = c->second.front();
      // Copied before the entry can be erased, because the reply is sent after the lock is
      // released.
      due = first;
      // A positive count drops by one per use: with times 2 the entry serves two requests and is
      // then removed. A count of 0 or less is not touched, so that entry stays at the front and
      // blocks those queued behind it.
      if (first.times > 0 && --first.times == 0) {
        c->second.erase(c->second.begin());
      }
    }
  }
  // Sleeps without the lock, so other requests and the test's own calls are not held up.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (!due) return false;
  res.status = due->status;
  if (!due->location.empty()) res.set_header("Location", due->location);
  res.set_content(due->body, due->content_type.c_str());
  return true;
}

// Takes mu itself, unlike Put and Erase, which the methods below call with mu already held.
bool FakeState::Has(const std::string& model) {
  MutexLock lock(&mu);
  return models.count(model) != 0;
}

void FakeState::Put(const std::string& name, Installed m) {
  // order holds each name once, in order of first installation; replacing a model keeps its place.
  if (models.count(name) == 0) order.push_back(name);
  models[name] = std::move(m);
}

// The map and the order list must change together, or ModelNames would go on listing a removed
// model.
bool FakeState::Erase(const std::string& name) {
  if (models.erase(name) == 0) return false;
  order.erase(std::remove(order.begin(), order.end(), name), order.end());
  return true;
}

std::vector<float> FakeState::EmbeddingOf(const std::string& input) {
  int dims;
  {
    MutexLock lock(&mu);
    dims = embed_dims;
  }
  // Letter counts folded into dims buckets and normalised: texts that share
  // words point the same way, so rankings made from them are meaningful.
  std::vector<float> v(static_cast<size_t>(std::max(dims, 1)), 0.0f);
  for (unsigned char c : AsciiLower(input)) {
    // With 4 buckets "knots" falls into 3, 2, 3, 0, 3 and gives the counts 1, 0, 1, 3; divided by
    // the root of 11 they become about 0.30, 0, 0.30, 0.90.
    if (std::isalnum(c)) v[c % v.size()] += 1.0f;
  }
  float norm = 0;
  for (float x : v) norm += x * x;
  // A text without letters or digits has norm 0 and stays all zeros; dividing would give NaN.
  if (norm > 0) {
    norm = std::sqrt(norm);
    for (float& x : v) x /= norm;
  }
  return v;
}

FakeOllama::FakeOllama()
    : server_(std::make_unique<httpclient::testing::TestServer>()),
      state_(std::make_shared<FakeState>()) {
  // The routes are registered before the server starts, so the first request already finds them.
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
  MutexLock lock(&state_->mu);
  // Deriving the digest from the name makes it stable across runs and different for different
  // names.
  state_->Put(name, {digest.empty() ? FakeDigest(name) : digest, size});
}

void FakeOllama::RemoveModel(const std::string& name) {
  MutexLock lock(&state_->mu);
  state_->Erase(name);
}

std::vector<std::string> FakeOllama::ModelNames() const {
  MutexLock lock(&state_->mu);
  return state_->order;
}

void FakeOllama::SetAnswer(std::vector<std::string> pieces) {
  MutexLock lock(&state_->mu);
  state_->answer = std::move(pieces);
  // A function set earlier is dropped, so these pieces take effect. SetAnswerFn does not clear the
  // pieces in return.
  state_->answer_fn = nullptr;
}

void FakeOllama::SetAnswerFn(
    std::function<std::vector<std::string>(const json::Value&)> fn) {
  MutexLock lock(&state_->mu);
  state_->answer_fn = std::move(fn);
}

void FakeOllama::SetChatScript(ChatScript script) {
  MutexLock lock(&state_->mu);
  state_->script = std::move(script);
}

void FakeOllama::SetEmbedDims(int dims) {
  MutexLock lock(&state_->mu);
  state_->embed_dims = dims;
}

void FakeOllama::SetEmbedCount(std::optional<int> count) {
  MutexLock lock(&state_->mu);
  state_->embed_count = count;
}

std::vector<float> FakeOllama::EmbeddingOf(const std::string& input) const {
  return state_->EmbeddingOf(input);
}

// Adds to the path's queue, which Redirect shares; replies from both are served in the order they
// were set. The empty location here means that no Location header is sent.
void FakeOllama::Fail(const std::string& path, int status, std::string body,
                      int times, std::string content_type) {
  MutexLock lock(&state_->mu);
  state_->canned[path].push_back(
      {status, std::move(body), std::move(content_type), "", times});
}

void FakeOllama::Redirect(const std::string& path, int status,
                          std::string location, int times) {
  MutexLock lock(&state_->mu);
  state_->canned[path].push_back(
      {status, "", "text/plain", std::move(location), times});
}

// Holds for each later request to the path, canned or not, until it is replaced or Clear() runs.
void FakeOllama::Delay(const std::string& path, std::chrono::milliseconds d) {
  MutexLock lock(&state_->mu);
  state_->delays[path] = d;
}

// Waits for a total of at least n since the fake was made, not for n new ones. The deadline is
// fixed once, so repeated wake-ups do not lengthen the wait.
bool FakeOllama::WaitBrokenOff(int n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(&state_->mu);
  while (state_->broken_off < n) {
    if (!state_->broken_cv.WaitUntil(&state_->mu, deadline) &&
        std::chrono::steady_clock::now() >= deadline) {
      // The count is read once more, because it may have reached n just as the time ran out.
      return state_->broken_off >= n;
    }
  }
  return true;
}

// Returns a copy, which stays valid while handlers go on recording.
std::vector<Recorded> FakeOllama::Requests() const {
  MutexLock lock(&state_->mu);
  return state_->requests;
}

std::vector<Recorded> FakeOllama::RequestsTo(const std::string& path) const {
  MutexLock lock(&state_->mu);
  std::vector<Recorded> out;
  for (const auto& r : state_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeOllama::HasBlob(const std::string& hex_digest) const {
  MutexLock lock(&state_->mu);
  return state_->blobs.count(hex_digest) != 0;
}

std::optional<std::string> FakeOllama::Blob(
    const std::string& hex_digest) const {
  MutexLock lock(&state_->mu);
  auto it = state_->blobs.find(hex_digest);
  if (it == state_->blobs.end()) return std::nullopt;
  return it->second;
}

// Forgets the record and the special behaviour, but keeps models, blobs, the answer, the embedding
// size and the broken-off count.
void FakeOllama::Clear() {
  MutexLock lock(&state_->mu);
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

// The figures are constants and do not follow from content, so tests should not expect them to
// match the answer's length.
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

// The handlers receive the shared state itself, so later changes made through the setters reach
// them.
void FakeOllama::Install() { InstallRoutes(server_->server(), state_); }

}  // namespace brm::ollama::testing
