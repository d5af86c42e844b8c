// Decoding the model server's JSON replies by the system's JSON rules:
// member names match without regard to case, other members are ignored,
// null leaves a field as it was, a member of the wrong type is an error.
// Internal to the client.
#ifndef BRM_OLLAMA_DECODE_H_
#define BRM_OLLAMA_DECODE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "ollama/client.h"

namespace brm::ollama::internal {

// The first JSON value of text; what follows it is not read.
Result<json::Value> DecodeFirst(std::string_view text);

Result<std::vector<Model>> DecodeTags(const json::Value& v);
Result<std::vector<std::vector<float>>> DecodeEmbeddings(const json::Value& v);

struct ChatLine {
  std::string content;
  bool done = false;
  std::string error;
};
Result<ChatLine> DecodeChatLine(const json::Value& v);

// The "error" member of an object, "" when absent; an error when the reply
// is not an object or the member is not text.
Result<std::string> DecodeErrorMember(const json::Value& v);

}  // namespace brm::ollama::internal

#endif  // BRM_OLLAMA_DECODE_H_
