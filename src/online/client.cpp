/*
 * Turns a conversation into one streamed HTTP request to the configured provider and sorts
 * whatever goes wrong into errors the web chat can act on. NewClient checks the settings, fetches
 * the key and fixes host, paths and time limits, so a Chat reads no settings. Chat builds the
 * request in the provider's format and feeds the answer's chunks to a StreamReader, which gets the
 * token callback. Once the stream has ended, Chat decides the result from the response head, the
 * reader's state and the contexts, in an order that matters. Fail gives the service's failures
 * their common wording.
 */
#include "online/client.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "online/errors.h"
#include "online/wire.h"

namespace brm::online {

namespace {

using httpclient::Request;
using httpclient::Response;

constexpr char kAnthropicVersion[] = "2026-10-21";
constexpr char kFallbackBeta[] = "server-side-fallback-2026-07-01";

// How much of a refused request's body is read, and how much of the
// service's own message is shown (a plain byte cut, as the service's text
// is shown only as a detail).
constexpr size_t kErrorBodyBytes = 4096;
constexpr size_t kDetailBytes = 300;

// Stops reading a refused request's body once enough of it is in.
const brm::Error ErrEnough = brm::Error::Sentinel("online: error body read");

}  // namespace

std::string Label(std::string_view id) {
  if (id.empty()) id = "anthropic";
  // An id missing from the table is shown as given, so an unknown provider still gets a readable
  // label.
  if (auto spec = config::Provider(id)) return "Online: " + spec->label;
  return "Online: " + std::string(id);
}

std::string Disclosure(const config::Online& settings) {
  config::Online r = settings.Resolved();
  std::string host = r.base_url;
  // If the base URL does not pass the check, the text shows it whole in place of the host.
  if (auto url = config::CheckBaseURL(r.base_url); url.ok()) host = url->host;
  std::string name(TrimPrefix(Label(r.provider), "Online: "));
  return "When you pick an online model, Brindlemarsh sends your question, "
         "the recent messages in this chat, and the library excerpts it "
         "found for the question (with their titles and book names) to " +
         host +
         " over HTTPS. Nothing is sent for offline models. While online AI "
         "is on, new chats start with the online model; when it cannot be "
         "reached, Brindlemarsh answers with the offline model at once. "
         "Brindlemarsh sends no telemetry. The API key stays on this "
         "computer and is never shown in the browser. The provider is " +
         name + ". Its terms, not Brindlemarsh's, govern what it keeps.";
}

Result<Client> New(const config::Online& settings, const Keys& keys) {
  return NewClient(settings, keys, ClientOptions());
}

// Nothing is fetched until the settings are on and pass their check. The key is read once here and
// kept, so a key changed later takes effect only in a new Client.
Result<Client> NewClient(const config::Online& settings, const Keys& keys,
                         ClientOptions options) {
  if (!settings.enabled) return brm::Error("online AI is off");
  BRM_RETURN_IF_ERROR(settings.Check());
  config::Online r = settings.Resolved();
  BRM_ASSIGN_OR_RETURN(std::string key, keys.Get(r.provider));
  BRM_ASSIGN_OR_RETURN(URL base, config::CheckBaseURL(r.base_url));
  // Check() has accepted the provider, so the table knows it.
  config::ProviderSpec spec = config::Provider(r.provider).value();
  // Must be read before options.transport is moved into the HostClient below. The idle limit then
  // comes from options.idle even when the transport brings its own timeouts.
  httpclient::Timeouts timeouts =
      options.transport.timeouts.value_or(HostTimeouts());
  timeouts.idle = options.idle;
  HostClient http(AsciiLower(base.Hostname()), std::move(options.transport));
  return Client(r.provider, spec.format, r.model, r.base_url, spec.chat_path,
                std::move(key), std::move(http), timeouts, options.limit);
}

// The qualifier is needed because the member hides the free function of the same name.
std::string Client::Label() const { return online::Label(provider_); }

Request Client::BuildRequest(const Turns& turns) const {
  Request req;
  req.method = "POST";
  req.url = base_ + path_;
  req.timeouts = timeouts_;
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "text/event-stream");
  // Every format other than "openai" takes the Anthropic path below, so a third format needs its
  // own branch here.
  if (format_ == "openai") {
    req.body = OpenAIBody(model_, turns);
    req.headers.Set("Authorization", "Bearer " + key_);
    return req;
  }
  // One flag drives both the body and the beta header, so that the two cannot disagree.
  bool fallbacks = AsksServerFallback(provider_, model_);
  req.body = AnthropicBody(model_, turns, fallbacks);
  req.headers.Set("x-api-key", key_);
  req.headers.Set("anthropic-version", kAnthropicVersion);
  if (fallbacks) req.headers.Set("anthropic-beta", kFallbackBeta);
  return req;
}

// The text goes in the middle of a sentence and gets its period here, so callers pass it without
// one. The key is replaced before the text is put together; the check for an empty key avoids a
// search for nothing.
brm::Error Client::Fail(std::string_view reason, std::string text) const {
  if (!key_.empty()) text = ReplaceAll(text, key_, "[key]");
  return NewError(Sprintf("%s: %s. Pick an offline model in the model "
                          "selector to keep going without the internet.",
                          Label(), text),
                  std::string(reason));
}

// Looks for the service's message first in {"error":{"message":...}}, then in {"message":...}. A
// body that is not JSON, for instance one cut off at kErrorBodyBytes, gives no detail, and the
// status text stands in for it.
brm::Error Client::StatusError(const Response& head,
                               std::string_view body) const {
  std::string detail;
  if (auto v = json::Parse(body); v.ok() && v->is_object()) {
    const json::Value* error = json::Find(*v, "error");
    if (error != nullptr && error->is_object()) {
      detail = json::GetString(*error, "message").value_or("");
    }
    if (detail.empty()) detail = json::GetString(*v, "message").value_or("");
  }
  if (detail.size() > kDetailBytes) detail.resize(kDetailBytes);
  // The service's own message is left out here, as the useful advice is to set the key again.
  if (head.status == 401 || head.status == 403) {
    return Fail("the online API key was refused",
                Sprintf("the API key was refused; run `brindlemarsh online "
                        "set-key %s`",
                        provider_));
  }
  if (head.status == 429 || head.status == 529) {
    return Fail("online AI is busy",
                "the service is busy; try again in a minute");
  }
  if (detail.empty()) detail = head.Status();
  return Fail("online AI returned an error",
              Sprintf("the service returned %d (%s)", head.status, detail));
}

Result<void> Client::Chat(const Context& ctx,
                          const std::vector<ollama::Message>& messages,
                          const ollama::TokenFn& on_token) {
  // The limit starts before the request is built and also ends when ctx does. That is why ctx is
  // asked first wherever the two must be told apart.
  auto [limited, cancel_limited] = WithTimeout(ctx, limit_);
  auto [request_ctx, cancel_request] = WithCancel(limited);
  BRM_ASSIGN_OR_RETURN(Turns turns, MakeTurns(messages));
  Request req = BuildRequest(turns);

  std::optional<Response> head;
  std::string error_body;
  StreamReader reader(format_, on_token);
  httpclient::StreamHandler handler;
  // on_data reads the status from head, so the head has to arrive before the first chunk.
  handler.on_head = [&](const Response& h) -> Result<void> {
    head = h;
    return Ok();
  };
  handler.on_data = [&](std::string_view chunk) -> Result<void> {
    // Pieces that arrived together with the caller's cancel are not
    // handed on.
    if (ctx.Done()) return *ctx.Cause();
    if (head->status == 200) return reader.Feed(chunk);
    // Never grows past the limit, so the subtraction cannot wrap. With 4000 bytes in, a chunk of
    // 200 adds 96, and ErrEnough then stops the transfer.
    error_body.append(chunk.substr(0, kErrorBodyBytes - error_body.size()));
    if (error_body.size() >= kErrorBodyBytes) return ErrEnough;
    return Ok();
  };
  auto sent = http_.Stream(request_ctx, std::move(req), handler);

  // Without a head the request failed before any answer, so sent holds an error. The caller's
  // cancel goes back unchanged; a timeout or a spent limit gets a different reason from an
  // unreachable host.
  if (!head) {
    if (ctx.Done()) return *ctx.Cause();
    const brm::Error& err = sent.error();
    bool in_time = !err.Is(httpclient::ErrTimeout) && !limited.Done();
    return Fail(in_time ? "online AI was not reachable"
                        : "online AI did not answer in time",
                "could not reach the service (" + err.text() + ")");
  }
  // Comes before any look at sent, which holds ErrEnough when a long error body was cut short on
  // purpose.
  if (head->status != 200) return StatusError(*head, error_body);
  // A complete answer counts as success even if the connection failed, or the caller cancelled,
  // after its end.
  if (reader.complete()) return Ok();

  // A stream that ended without a transport error may still lack its proper end, and Finish()
  // decides that.
  Result<void> read = sent.ok() ? reader.Finish() : Result<void>(sent.error());
  if (read.ok()) return Ok();
  const brm::Error& err = read.error();
  if (ctx.Done()) return *ctx.Cause();
  // The overall limit and the idle limit share one message. They are tested before the typed
  // errors below, so a spent limit wins over a failure reported by the reader.
  if (request_ctx.Done() || err.Is(httpclient::ErrIdleTimeout)) {
    return Fail("online AI stopped responding",
                "the service stopped responding");
  }
  if (const auto* f = err.As<StreamFailure>()) return Fail(f->reason, f->msg);
  // The callback's error is unwrapped and returned without Fail(), so the caller gets back what
  // its callback returned.
  if (const auto* c = err.As<CallbackFailure>()) return c->err;
  return Fail("the connection to online AI broke",
              "the connection broke (" + err.text() + ")");
}

}  // namespace brm::online
