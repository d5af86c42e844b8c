// The client of the configured online AI provider.
//
// When the user turns online AI on, the web chat may answer through an
// online service instead of the local model server. A Client is made by
// New() from the online settings and a key source, sends the conversation
// in its provider's wire format (the Anthropic Messages API for anthropic
// and protostar, the OpenAI chat completions API for openai, gemini and
// mistral), reads the streamed answer and passes each piece of text on. It
// reaches only the host of the provider's base URL, through a HostClient.
//
// Every failure of a Chat is an online Error (errors.h) whose text names
// the provider, says what went wrong and ends with the advice to pick an
// offline model; its reason tells the web chat whether to answer with an
// offline model instead (empty when the model declined the question). The
// API key never appears in any error: the service's own texts have it
// replaced by "[key]". Three kinds of error come back unchanged instead: a
// conversation that cannot be sent ("role %q is not allowed", "the last
// message must be from the user"), the caller's own cancellation (the
// cause of the caller's Context) and an error of the token callback.
//
// One Chat makes exactly one request, is limited to 300 s in all and ends
// after 60 s without data while the answer streams; nothing is retried.
//
// A Client never changes after New(); any number of threads may run Chat
// at once. Each Chat calls its token callback on the calling thread, in
// order.
#ifndef BRM_ONLINE_CLIENT_H_
#define BRM_ONLINE_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assist/provider.h"
#include "base/context.h"
#include "base/error.h"
#include "config/online.h"
#include "online/host_client.h"
#include "online/keys.h"

namespace brm::online {

struct Turns;

// The road and the time limits of a client: the real network, 60 s without
// data while an answer streams, 300 s for a whole answer. Tests shorten the
// limits and lead the road to a fake service on loopback.
struct ClientOptions {
  Transport transport;
  std::chrono::milliseconds idle{60000};
  std::chrono::milliseconds limit{300000};
};

class Client final : public assist::Provider {
 public:
  Result<void> Chat(const Context& ctx,
                    const std::vector<ollama::Message>& messages,
                    const ollama::TokenFn& on_token) override;
  bool Online() const override { return true; }

  // "Online: " and the provider's display label.
  std::string Label() const;
  // The model name the requests ask for.
  const std::string& Model() const { return model_; }
  const std::string& provider() const { return provider_; }

 private:
  friend Result<Client> NewClient(const config::Online& settings,
                                  const Keys& keys, ClientOptions options);
  Client(std::string provider, std::string format, std::string model,
         std::string base, std::string path, std::string key, HostClient http,
         httpclient::Timeouts timeouts, std::chrono::milliseconds limit)
      : provider_(std::move(provider)),
        format_(std::move(format)),
        model_(std::move(model)),
        base_(std::move(base)),
        path_(std::move(path)),
        key_(std::move(key)),
        http_(std::move(http)),
        timeouts_(timeouts),
        limit_(limit) {}

  httpclient::Request BuildRequest(const Turns& turns) const;
  // An online Error with reason and text, the key replaced by "[key]".
  brm::Error Fail(std::string_view reason, std::string text) const;
  brm::Error StatusError(const httpclient::Response& head,
                         std::string_view body) const;

  // Constant after construction.
  std::string provider_;  // the resolved provider id
  std::string format_;    // "anthropic" or "openai"
  std::string model_;
  std::string base_;  // no trailing "/"
  std::string path_;  // the provider's chat path
  std::string key_;
  HostClient http_;                  // bound to the host of base_
  httpclient::Timeouts timeouts_;    // of each request, the 60 s idle included
  std::chrono::milliseconds limit_;  // the whole answer
};

// A client for the settings: fails with "online AI is off" when they are
// off, else with the error of the settings check, of the key source (among
// them ErrNoKey) or of the base URL check, each unchanged.
Result<Client> New(const config::Online& settings, const Keys& keys);

// New with other options (tests). The host check, the address checks and
// the redirect rule stay whatever the road.
Result<Client> NewClient(const config::Online& settings, const Keys& keys,
                         ClientOptions options);

// "Online: " and the label of provider id in the provider table; an empty
// id is anthropic, an unknown one stands as it is.
std::string Label(std::string_view id);

// What online AI sends where, for the settings page and the `online`
// command: the question, the recent messages and the library excerpts go
// to the host of the resolved base URL over HTTPS, nothing for offline
// models, the offline fallback, no telemetry, and whose terms apply.
std::string Disclosure(const config::Online& settings);

}  // namespace brm::online

#endif  // BRM_ONLINE_CLIENT_H_
