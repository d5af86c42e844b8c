// The online-to-offline fallback of the web chat, and the capture of the
// assistant's bare system prompts that it needs.
//
// When the user asks the online model and it fails before it has sent any
// text, for any reason but a refusal by the model or the request ending,
// the first usable offline model answers the same turn at once, and the
// reply stream says so. Fallback is the Provider that does this around the
// online model:
//
//   Fallback fb(std::move(online), offline_maker, SystemPrompt(true),
//               SystemPrompt(false), write_switch_line);
//   assistant.ChatAbout(ctx, fb, messages, ...);   // Online() is true
//
// The assistant writes the online system prompt for it (Online() is true);
// when the offline model takes over, the bare online prompt at the start of
// the system message is swapped for the offline one, so the offline model
// is never told it runs online, while the page note and the numbered
// sources after the prompt stay.
//
// A Fallback belongs to one chat request and is used by that request's
// thread only; its callbacks run on that thread.
#ifndef BRM_SERVER_FALLBACK_H_
#define BRM_SERVER_FALLBACK_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assist/provider.h"
#include "base/context.h"
#include "base/error.h"
#include "ollama/client.h"

namespace brm::server {

class OnlineModel;

// The offline model chosen for a fallback, and the label the reply stream
// shows for it.
struct OfflineChoice {
  std::shared_ptr<assist::Provider> provider;
  std::string label;
};

class Fallback final : public assist::Provider {
 public:
  using OfflineFn = std::function<Result<OfflineChoice>(const Context& ctx)>;
  // Called with the offline label and the reason, once, before the offline
  // model answers.
  using SwitchFn =
      std::function<void(std::string_view label, std::string_view reason)>;

  Fallback(std::shared_ptr<OnlineModel> online, OfflineFn offline,
           std::string online_system, std::string offline_system,
           SwitchFn on_switch);

  // The online model's answer; when it fails before its first piece of
  // text while ctx still runs, with an online failure whose reason is not
  // empty (or a failure of another kind, "online AI was not reachable"),
  // and an offline model can be had, that model's answer instead. In every
  // other case the online result comes back unchanged.
  Result<void> Chat(const Context& ctx,
                    const std::vector<ollama::Message>& messages,
                    const ollama::TokenFn& on_token) override;
  bool Online() const override { return true; }

 private:
  std::shared_ptr<OnlineModel> online_;
  OfflineFn offline_;
  std::string online_system_;
  std::string offline_system_;
  SwitchFn on_switch_;
};

// A Provider that never answers: it records the system message the
// assistant built for it (the content of the first message it is given)
// and succeeds without any text.
class PromptCapture final : public assist::Provider {
 public:
  explicit PromptCapture(bool online) : online_(online) {}
  Result<void> Chat(const Context& ctx,
                    const std::vector<ollama::Message>& messages,
                    const ollama::TokenFn& on_token) override;
  bool Online() const override { return online_; }
  const std::string& system() const { return system_; }

 private:
  bool online_;
  std::string system_;
};

// A copy of messages in which a first "system" message that begins with
// online_system begins with offline_system instead; any other list comes
// back as it is.
std::vector<ollama::Message> OfflineMessages(
    const std::vector<ollama::Message>& messages,
    std::string_view online_system, std::string_view offline_system);

}  // namespace brm::server

#endif  // BRM_SERVER_FALLBACK_H_
