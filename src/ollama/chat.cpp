// The chat stream: one JSON object a line, each carrying a piece of the
// answer, until a line says "done".
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "httpclient/lines.h"
#include "ollama/client.h"
#include "ollama/decode.h"

namespace brm::ollama {

namespace {

// The longest chat line; the model server's lines are far shorter, but a
// reply that never ends a line must not grow memory without bound.
constexpr size_t kMaxLine = 4 << 20;

// Stops the stream after the "done" line; never leaves this file.
const Error ErrChatDone = Error::Sentinel("ollama: chat done");

}  // namespace

Result<void> Client::Chat(const Context& ctx, std::string_view model,
                          const std::vector<Message>& messages,
                          const TokenFn& on_token) const {
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  json::Value list = json::Value::array();
  for (const Message& m : messages) {
    json::Value msg = json::Value::object();
    msg["role"] = m.role;
    msg["content"] = m.content;
    list.push_back(std::move(msg));
  }
  body["messages"] = std::move(list);
  body["stream"] = true;
  std::string text = json::Dump(body);

  bool done = false;
  httpclient::LineSplitter lines(
      [&](std::string_view line) -> Result<void> {
        BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(line));
        BRM_ASSIGN_OR_RETURN(internal::ChatLine chat,
                             internal::DecodeChatLine(v));
        if (!chat.error.empty()) return Error("ollama: " + chat.error);
        if (!chat.content.empty()) BRM_RETURN_IF_ERROR(on_token(chat.content));
        if (chat.done) {
          done = true;
          return ErrChatDone;
        }
        return Ok();
      },
      kMaxLine);

  Reply reply;
  reply.on_data = [&](std::string_view chunk) { return lines.Feed(chunk); };
  reply.on_end = [&]() -> Result<void> {
    Result<void> r = lines.Finish();
    if (!r.ok() && r.error() == ErrChatDone) return Ok();
    return r;
  };
  Result<void> r = Do(ctx, "POST", "/api/chat", &text, reply);
  if (!r.ok() && done && r.error() == ErrChatDone) return Ok();
  return r;
}

}  // namespace brm::ollama
