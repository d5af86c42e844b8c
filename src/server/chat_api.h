// The request of POST /api/chat and the reply stream's lines, apart from
// the handler so that both can be tested on their own.
//
// The reply is one JSON object a line ("application/x-ndjson"), each line
// flushed as it is made, in this order:
//   {"via":{"online":false}}                      always first (for the
//   {"via":{"label":"Online: …","online":true}}   online model, this form)
//   {"sources":[{"n","title","book","url"},…]}    when the library was
//                                                 searched or a page named;
//                                                 null when none was kept
//   {"via":{"fallback":<reason>,"label":<offline label>,"online":false}}
//                                                 when the offline model
//                                                 takes over
//   {"t":<piece>}                                 each piece of text
//   {"done":true} or {"error":<text>}             last
// Members of a line's objects are in ascending order of their names.
#ifndef BRM_SERVER_CHAT_API_H_
#define BRM_SERVER_CHAT_API_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "base/error.h"
#include "base/json.h"
#include "httpserver/response.h"
#include "ollama/client.h"

namespace brm::server {

// The page of the library that the user is reading and asks about.
struct PageRef {
  std::string book;  // "book": the book id
  std::string path;  // "path": the entry's path inside the book
};

// The body of POST /api/chat.
struct ChatRequest {
  std::string model;                      // "model"
  std::vector<ollama::Message> messages;  // "messages"
  bool library = false;                   // "library"
  bool online = false;                    // "online"
  std::optional<PageRef> page;            // "page"
};

// Decodes the body: one JSON object whose members are matched without
// regard to case, unknown ones ignored and null ones taken as absent. A
// text that is no JSON, or a member of the wrong type, fails.
Result<ChatRequest> ParseChatRequest(std::string_view body);

// Writes the reply stream's lines, each flushed at once. One per request,
// used by the request's thread only.
class LineWriter {
 public:
  explicit LineWriter(httpserver::ResponseWriter& w) : w_(w) {}

  // {"via":{"online":false}} or {"via":{"label":label,"online":true}}.
  Result<void> Via(bool online, std::string_view label);
  // {"via":{"fallback":reason,"label":label,"online":false}}.
  Result<void> Switch(std::string_view label, std::string_view reason);
  Result<void> Sources(
      const std::optional<std::vector<assist::Source>>& sources);
  Result<void> Token(std::string_view piece);
  Result<void> Done();
  Result<void> Fail(std::string_view text);

 private:
  // The value as one line; the error of the write or of the flush (a
  // browser that went away).
  Result<void> Line(const json::Value& v);

  httpserver::ResponseWriter& w_;
};

}  // namespace brm::server

#endif  // BRM_SERVER_CHAT_API_H_
