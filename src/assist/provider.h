// Provider: whatever produces an answer to a conversation.
//
// The assistant never talks to a chat model directly; every answer comes
// through this interface. Its implementations are the local model server's
// provider (assist::Assistant::Local), the online providers' clients, and,
// in the web application, the online model wrapped with the offline
// fallback, a host device's chat models and the system-prompt capture.
//
// Thread safety: an implementation may be called from several threads at
// once unless it says otherwise; each Chat() call is independent.
#ifndef BRM_ASSIST_PROVIDER_H_
#define BRM_ASSIST_PROVIDER_H_

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ollama/client.h"

namespace brm::assist {

class Provider {
 public:
  virtual ~Provider() = default;

  // Streams the answer to messages (the system message first, as the
  // assistant builds it), passing each piece of text to on_token in order.
  // An error from on_token stops the answer and is returned unchanged.
  virtual Result<void> Chat(const Context& ctx,
                            const std::vector<ollama::Message>& messages,
                            const ollama::TokenFn& on_token) = 0;

  // True when the answer may come from an online service; it decides which
  // system prompt the assistant writes.
  virtual bool Online() const = 0;
};

}  // namespace brm::assist

#endif  // BRM_ASSIST_PROVIDER_H_
