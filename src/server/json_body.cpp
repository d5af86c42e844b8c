/*
 * Looks up members of a parsed JSON object and copies them into plain values. Both readers go
 * through Member, so an absent or null member succeeds and leaves *out at the caller's default.
 */
#include "server/json_body.h"

namespace brm::server {

const json::Value* Member(const json::Value& obj, std::string_view key) {
  const json::Value* v = json::Find(obj, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

Result<void> ReadText(const json::Value& obj, std::string_view key,
                      std::string_view where, std::string* out) {
  const json::Value* v = Member(obj, key);
  if (v == nullptr) return Ok();
  if (!v->is_string()) return json::TypeError(*v, where, "string");
  *out = v->get<std::string>();
  return Ok();
}

Result<void> ReadBool(const json::Value& obj, std::string_view key,
                      std::string_view where, bool* out) {
  const json::Value* v = Member(obj, key);
  if (v == nullptr) return Ok();
  // Nothing is converted: the string "true" or the number 1 is an error, and *out stays unchanged.
  if (!v->is_boolean()) return json::TypeError(*v, where, "bool");
  *out = v->get<bool>();
  return Ok();
}

Result<void> RequireObject(const json::Value& v, std::string_view where,
                           std::string_view type) {
  if (v.is_object()) return Ok();
  return json::TypeError(v, where, type);
}

}  // namespace brm::server
