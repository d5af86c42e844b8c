// The two wire formats of the online AI services: the request bodies and
// the reading of the streamed answer. Internal to the online module (the
// client and its tests).
//
// Requests: the Anthropic Messages API ("anthropic": a "system" text beside
// the turns) and the OpenAI chat completions API ("openai": the system text
// as a first message). Both ask for a streamed answer of at most 16000
// tokens.
//
// Answers are server-sent events read line by line: only "data:" lines
// carry a payload (everything after those five bytes, trimmed), every
// other line (event names, comments, blank lines) is framing. An Anthropic
// stream ends with a "message_stop" event, an OpenAI stream with the
// payload "[DONE]".
//
// Plain functions and one reader object per stream; nothing is shared.
#ifndef BRM_ONLINE_WIRE_H_
#define BRM_ONLINE_WIRE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "httpclient/lines.h"
#include "ollama/client.h"

namespace brm::online {

// The conversation as the services take it: the system texts joined by two
// line feeds, and turns that alternate between user and assistant, begin
// with the user and end with the user.
struct Turns {
  std::string system;
  std::vector<ollama::Message> turns;
};

// System messages go to the system text; an assistant message before any
// turn is dropped; a message of the same role as the last turn joins it
// after two line feeds. Fails with "role %q is not allowed" for another
// role and "the last message must be from the user" when the conversation
// has no turn or ends with the assistant.
Result<Turns> MakeTurns(const std::vector<ollama::Message>& messages);

// The models for which the anthropic provider is asked for its server-side
// fallback ("fallbacks": "default" and the matching beta header).
bool AsksServerFallback(std::string_view provider, std::string_view model);

// The JSON bodies, members in the order the services document them.
std::string AnthropicBody(std::string_view model, const Turns& turns,
                          bool fallbacks);
std::string OpenAIBody(std::string_view model, const Turns& turns);

// A failure that the stream itself reports or shows: msg and reason as the
// client's Error will carry them. The payload of the error that Feed() and
// Finish() return.
struct StreamFailure {
  std::string msg;
  std::string reason;
};

// The payload of the error that Feed() returns when the token callback
// failed; err is the callback's own error, which the client returns as it
// came.
struct CallbackFailure {
  brm::Error err;
};

// The error Feed() returns once the answer's end mark has arrived: the rest
// of the body is not needed.
extern const brm::Error ErrAnswerComplete;

// Reads one streamed answer in format ("openai", or any other text for the
// Anthropic format). Not thread-safe; one reader per stream.
class StreamReader {
 public:
  StreamReader(std::string_view format, ollama::TokenFn on_token);

  // Takes the next chunk of the body. Errors: ErrAnswerComplete, a
  // StreamFailure, a CallbackFailure, or the line splitter's
  // ErrLineTooLong for a line of more than 4 MiB.
  Result<void> Feed(std::string_view chunk);
  // The body ended without a read error: a last line without line feed is
  // read, and a stream without its end mark fails with "the reply ended
  // early".
  Result<void> Finish();
  bool complete() const { return complete_; }

 private:
  Result<void> Line(std::string_view line);
  Result<void> Payload(std::string_view payload);
  Result<void> AnthropicEvent(std::string_view payload);
  Result<void> OpenAIChunk(std::string_view payload);

  bool openai_;
  ollama::TokenFn on_token_;
  httpclient::LineSplitter lines_;
  bool complete_ = false;
};

}  // namespace brm::online

#endif  // BRM_ONLINE_WIRE_H_
