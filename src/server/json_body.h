// Reading the JSON bodies of the chat endpoints: members matched without
// regard to case, unknown members ignored, a null member taken as absent,
// and a member of the wrong type an error (which the endpoints answer as
// "bad request").
#ifndef BRM_SERVER_JSON_BODY_H_
#define BRM_SERVER_JSON_BODY_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace brm::server {

// The member key of obj, or nullptr when it is absent or null.
const json::Value* Member(const json::Value& obj, std::string_view key);

// Sets *out from the member key when it is present; where names the member
// in the error of a wrong type.
Result<void> ReadText(const json::Value& obj, std::string_view key,
                      std::string_view where, std::string* out);
Result<void> ReadBool(const json::Value& obj, std::string_view key,
                      std::string_view where, bool* out);

// Fails unless v is an object; type names what was expected.
Result<void> RequireObject(const json::Value& v, std::string_view where,
                           std::string_view type);

}  // namespace brm::server

#endif  // BRM_SERVER_JSON_BODY_H_
