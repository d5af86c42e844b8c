#include "server/fallback.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "online/errors.h"
#include "server/server.h"

namespace brm::server {

namespace {

// The reason given for a failure that is not an online Error, such as a
// transfer that broke before the client could judge it.
constexpr char kUnreachable[] = "online AI was not reachable";

// How long choosing the offline model of a fallback may take (the model
// server's tag list).
constexpr auto kChooseOffline = std::chrono::seconds(5);

}  // namespace

Fallback::Fallback(std::shared_ptr<OnlineModel> online, OfflineFn offline,
                   std::string online_system, std::string offline_system,
                   SwitchFn on_switch)
    : online_(std::move(online)),
      offline_(std::move(offline)),
      online_system_(std::move(online_system)),
      offline_system_(std::move(offline_system)),
      on_switch_(std::move(on_switch)) {}

Result<void> Fallback::Chat(const Context& ctx,
                            const std::vector<ollama::Message>& messages,
                            const ollama::TokenFn& on_token) {
  bool sent = false;
  Result<void> result =
      online_->Chat(ctx, messages, [&](std::string_view piece) {
        sent = true;  // recorded even when the caller's callback then fails
        return on_token(piece);
      });
  // Text already shown cannot be taken back, and a request that ended (the
  // browser went away, the server stops) wants no answer at all.
  if (result.ok() || sent || ctx.Done()) return result;

  std::string reason = kUnreachable;
  if (const online::Error* e = online::AsError(result.error())) {
    // The model declined the question: no other model answers it instead.
    if (e->reason.empty()) return result;
    reason = e->reason;
  }
  Result<OfflineChoice> offline = offline_(ctx);
  if (!offline.ok()) return result;
  Logf("chat: answering offline with %s: %v", offline->label, result.error());
  on_switch_(offline->label, reason);
  return offline->provider->Chat(
      ctx, OfflineMessages(messages, online_system_, offline_system_),
      on_token);
}

Result<void> PromptCapture::Chat(const Context&,
                                 const std::vector<ollama::Message>& messages,
                                 const ollama::TokenFn&) {
  if (!messages.empty()) system_ = messages.front().content;
  return Ok();
}

std::vector<ollama::Message> OfflineMessages(
    const std::vector<ollama::Message>& messages,
    std::string_view online_system, std::string_view offline_system) {
  std::vector<ollama::Message> out = messages;
  if (!out.empty() && out.front().role == "system" &&
      out.front().content.starts_with(online_system)) {
    out.front().content.replace(0, online_system.size(), offline_system);
  }
  return out;
}

Result<OfflineChoice> Server::FallbackProvider(const Context& ctx) const {
  if (app_.devices) {
    std::vector<std::shared_ptr<DeviceModel>> devices = app_.devices();
    if (!devices.empty()) {
      return OfflineChoice{devices.front(), devices.front()->Label()};
    }
  }
  std::shared_ptr<library::Library> lib = library();
  assist::Assistant as = MakeAssistant(*lib);
  auto [limited, cancel] = WithTimeout(ctx, kChooseOffline);
  BRM_ASSIGN_OR_RETURN(std::string tag, as.DefaultChat(limited));
  return OfflineChoice{std::shared_ptr<assist::Provider>(as.Local(tag)), tag};
}

std::string Server::SystemPrompt(bool online) const {
  PromptCapture capture(online);
  // No library search and no page: the assistant writes its bare prompt.
  assist::Assistant as;
  as.cat = &cat_;
  as.ollama = &oc_;
  (void)as.ChatAbout(Context::Background(), capture, {{"user", "?"}},
                     /*use_library=*/false, /*page=*/nullptr, nullptr, nullptr);
  return capture.system();
}

}  // namespace brm::server
