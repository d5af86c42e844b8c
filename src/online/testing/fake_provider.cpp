/*
 * Answers streamed chat requests on a local HTTPS test server, in either of two wire formats. The
 * constructor makes the certificates, registers the routes and starts the server; from then on
 * test threads and handlers meet in the members guarded by mu_. A request is recorded first, then
 * passes a fixed order of checks: a canned status, the key, the JSON body, and last the streamed
 * reply built by Answer(). Handlers copy what they need under the lock and write or sleep without
 * it, so a test can change the setup while a reply is going out.
 */
#include "online/testing/fake_provider.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"
#include "online/testing/loopback_transport.h"

namespace brm::online::testing {

namespace {

using Ms = std::chrono::milliseconds;

std::vector<std::string> DefaultHosts() {
  return {"api.anthropic.com", "api.openai.com",
          "generativelanguage.googleapis.com", "api.mistral.ai",
          "ai.example.org"};
}

std::string Dump(const json::Value& v) { return json::Dump(v); }

// The error body both services send with a refused request.
std::string ErrorBody(const std::string& format, const std::string& type,
                      const std::string& message) {
  json::Value error{{"message", message}, {"type", type}};
  // The openai shape holds just the error object; the other one adds an outer "type" of "error"
  // beside it.
  if (format == "openai") return Dump(json::Value{{"error", error}});
  return Dump(json::Value{{"type", "error"}, {"error", error}});
}

}  // namespace

FakeProvider::FakeProvider() : FakeProvider(DefaultHosts()) {}

FakeProvider::FakeProvider(const std::vector<std::string>& hosts)
    : dir_(std::make_unique<testutil::TempDir>()) {
  auto certs = httpclient::testing::MakeCerts(dir_->path(), hosts, {});
  if (!certs.ok()) std::abort();
  ca_pem_ = certs->ca_pem;
  server_ = std::make_unique<httpclient::testing::TestServer>(*certs);
  {
    MutexLock lock(&mu_);
    answer_ = {"Boil ", "the water ", "for one minute."};
  }
  // Routes go in before the server starts, so the first connection already finds them.
  Install();
  server_->Start();
}

// Stopped by hand before the members go: mu_ and the state it guards are declared after server_,
// so they are destroyed before it, and the handlers reach them through this.
FakeProvider::~FakeProvider() { server_->Stop(); }

int FakeProvider::port() const { return server_->port(); }

Transport FakeProvider::transport() const {
  return LoopbackTransport(port(), ca_pem_);
}

ClientOptions FakeProvider::Options(Ms idle, Ms limit) const {
  ClientOptions o;
  o.transport = transport();
  o.idle = idle;
  o.limit = limit;
  return o;
}

void FakeProvider::SetAnswer(std::vector<std::string> pieces) {
  MutexLock lock(&mu_);
  answer_ = std::move(pieces);
}

void FakeProvider::SetScript(Script script) {
  MutexLock lock(&mu_);
  script_ = std::move(script);
}

void FakeProvider::SetKey(std::string key) {
  MutexLock lock(&mu_);
  key_ = std::move(key);
}

// Entries are used from the front in the order they were added: after Fail(500, b, 2) and
// Redirect(302, u), chats one and two get 500, the third gets 302 and the fourth a normal answer.
void FakeProvider::Fail(int status, std::string body, int times) {
  MutexLock lock(&mu_);
  canned_.push_back({status, std::move(body), "", times});
}

void FakeProvider::Redirect(int status, std::string location, int times) {
  MutexLock lock(&mu_);
  canned_.push_back({status, "", std::move(location), times});
}

std::vector<Recorded> FakeProvider::Requests() const {
  MutexLock lock(&mu_);
  return requests_;
}

// answer_ and key_ stay as they were set; a test that wants other values has to set them itself.
void FakeProvider::Clear() {
  MutexLock lock(&mu_);
  requests_.clear();
  script_.reset();
  canned_.clear();
}

std::string FakeProvider::AnthropicEvent(std::string_view type,
                                         std::string_view json) {
  return "event: " + std::string(type) + "\ndata: " + std::string(json) +
         "\n\n";
}

std::string FakeProvider::AnthropicText(std::string_view text) {
  json::Value ev{{"type", "content_block_delta"},
                 {"index", 0},
                 {"delta", {{"type", "text_delta"}, {"text", text}}}};
  return AnthropicEvent("content_block_delta", Dump(ev));
}

// Gives two events in one string, since a reader takes the answer as ended at message_stop and not
// at the stop reason.
std::string FakeProvider::AnthropicStop(std::string_view stop_reason) {
  json::Value ev{
      {"type", "message_delta"},
      {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
      {"usage", {{"output_tokens", 12}}}};
  return AnthropicEvent("message_delta", Dump(ev)) +
         AnthropicEvent("message_stop", R"({"type":"message_stop"})");
}

std::string FakeProvider::AnthropicError(std::string_view type,
                                         std::string_view message) {
  json::Value ev{{"type", "error"},
                 {"error", {{"type", type}, {"message", message}}}};
  return AnthropicEvent("error", Dump(ev));
}

std::string FakeProvider::OpenAIChunk(std::string_view content,
                                      std::string_view finish_reason) {
  json::Value choice{{"index", 0}, {"delta", json::Value::object()}};
  // Without content the delta stays an empty object, so OpenAIChunk("", "stop") has "delta": {}
  // beside its reason. With text and no reason, finish_reason is a JSON null, not an empty string.
  if (!content.empty()) choice["delta"]["content"] = content;
  choice["finish_reason"] = finish_reason.empty()
                                ? json::Value(nullptr)
                                : json::Value(std::string(finish_reason));
  json::Value chunk{{"id", "chatcmpl-fake"},
                    {"object", "chat.completion.chunk"},
                    {"created", 1793102400},
                    {"model", "fake"},
                    {"choices", json::Value::array({choice})}};
  return "data: " + Dump(chunk) + "\n\n";
}

std::string FakeProvider::OpenAIDone() { return "data: [DONE]\n\n"; }

std::string FakeProvider::KeepAlive() { return ": ping\n\n"; }

std::vector<Piece> FakeProvider::Split(std::string_view events, size_t n,
                                       Ms pause) {
  std::vector<Piece> out;
  // n is the step of the loop and must be at least 1. Ten bytes with n = 4 become pieces of 4, 4
  // and 2; empty input gives no pieces.
  for (size_t at = 0; at < events.size(); at += n) {
    out.push_back({std::string(events.substr(at, n)), pause});
  }
  return out;
}

Script FakeProvider::Answer(const std::string& format,
                            const std::string& model) {
  std::vector<std::string> pieces;
  {
    MutexLock lock(&mu_);
    if (script_) {
      // Copied before the reset, which destroys the stored script. With once false it stays until
      // SetScript() or Clear(), and answer_ is passed over meanwhile.
      Script s = *script_;
      if (s.once) script_.reset();
      return s;
    }
    pieces = answer_;
  }
  std::vector<std::string> events;
  if (format == "openai") {
    json::Value first{
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion.chunk"},
        {"model", model},
        {"choices", json::Value::array(
                        {{{"index", 0},
                          {"delta", {{"role", "assistant"}, {"content", ""}}},
                          {"finish_reason", nullptr}}})}};
    events.push_back("data: " + Dump(first) + "\n\n");
    for (const std::string& p : pieces) events.push_back(OpenAIChunk(p));
    events.push_back(OpenAIChunk("", "stop"));
    events.push_back(OpenAIDone());
  } else {
    json::Value start{
        {"type", "message_start"},
        {"message",
         {{"id", "msg_fake"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", model},
          {"content", json::Value::array()},
          {"stop_reason", nullptr},
          {"usage", {{"input_tokens", 25}, {"output_tokens", 1}}}}}};
    events.push_back(AnthropicEvent("message_start", Dump(start)));
    events.push_back(AnthropicEvent(
        "content_block_start",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"));
    events.push_back(AnthropicEvent("ping", R"({"type": "ping"})"));
    for (const std::string& p : pieces) events.push_back(AnthropicText(p));
    events.push_back(AnthropicEvent(
        "content_block_stop", R"({"type":"content_block_stop","index":0})"));
    events.push_back(AnthropicStop("end_turn"));
  }
  // Each event in two writes, the cut inside its data line, and a
  // keep-alive comment now and then, as a real service's bytes arrive.
  Script s;
  // The three default pieces make eight strings in the Anthropic format: sixteen half writes, plus
  // keep-alives after indexes 1, 4 and 7, nineteen writes in all. The halves join to the exact
  // event: "data: [DONE]" with its two line feeds is 14 bytes, cut after "data: [".
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string& ev = events[i];
    size_t cut = ev.size() / 2;
    s.pieces.push_back({ev.substr(0, cut), Ms(1)});
    s.pieces.push_back({ev.substr(cut), Ms(1)});
    if (i % 3 == 1) s.pieces.push_back({KeepAlive(), Ms(1)});
  }
  return s;
}

void FakeProvider::Install() {
  // The returned handler captures format by value, as the server keeps it after the string passed
  // to chat() is gone.
  auto chat = [this](const std::string& format) {
    return [this, format](const httplib::Request& req, httplib::Response& res) {
      Recorded r;
      r.method = req.method;
      r.path = req.path;
      for (const auto& [k, v] : req.headers) r.headers.Add(k, v);
      r.body = req.body;
      std::optional<Canned> due;
      std::string key;
      {
        MutexLock lock(&mu_);
        // Recorded before the checks, so Requests() also shows chats that end in a canned status,
        // a 401 or a 400.
        requests_.push_back(r);
        key = key_;
        if (!canned_.empty()) {
          // Copied first, because the erase below destroys the entry. A positive count drops by
          // one per chat and the entry leaves at zero; a negative one is not changed, so it stays
          // in front of entries added later.
          due = canned_.front();
          if (canned_.front().times > 0 && --canned_.front().times == 0) {
            canned_.erase(canned_.begin());
          }
        }
      }
      // Returning here, before Answer() is called, keeps a script meant for one chat unused; the
      // 401 and 400 below do the same.
      if (due) {
        res.status = due->status;
        if (!due->location.empty()) res.set_header("Location", due->location);
        if (!due->body.empty()) res.set_content(due->body, "application/json");
        return;
      }
      if (!key.empty()) {
        std::string given =
            format == "openai"
                ? std::string(TrimPrefix(req.get_header_value("Authorization"),
                                         "Bearer "))
                : req.get_header_value("x-api-key");
        if (given != key) {
          res.status = 401;
          res.set_content(
              ErrorBody(format, "authentication_error",
                        format == "openai" ? "Incorrect API key provided."
                                           : "invalid x-api-key"),
              "application/json");
          return;
        }
      }
      auto body = json::Parse(req.body);
      if (!body.ok() || !body->is_object()) {
        res.status = 400;
        res.set_content(ErrorBody(format, "invalid_request_error",
                                  "The request body is not valid JSON."),
                        "application/json");
        return;
      }
      // httplib runs the content provider after this handler has returned, so the lambda's capture
      // has to keep the script alive.
      auto script = std::make_shared<Script>(
          Answer(format, json::GetString(*body, "model").value_or("")));
      res.status = 200;
      res.set_header("Cache-Control", "no-cache");
      res.set_chunked_content_provider(
          "text/event-stream", [script](size_t, httplib::DataSink& sink) {
            for (const Piece& p : script->pieces) {
              if (p.pause.count() > 0) std::this_thread::sleep_for(p.pause);
              if (!sink.write(p.bytes.data(), p.bytes.size())) return false;
            }
            if (!script->complete) return false;  // break off midway
            sink.done();
            return true;
          });
    };
  };
  auto& srv = server_->server();
  // The optional group allows a path prefix: /v1/messages and /proxy/v1/messages both match.
  srv.Post(R"(/(.*/)?v1/messages)", chat("anthropic"));
  srv.Post(R"(/(.*/)?chat/completions)", chat("openai"));
}

}  // namespace brm::online::testing
