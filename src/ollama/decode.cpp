/*
 * Turns the text of a server reply into typed values in two steps: DecodeFirst parses one JSON
 * value, and a Decode function for the reply's kind then picks out the members it needs. Those
 * functions look members up through Member, directly or by way of ReadString, so absent and null
 * are treated alike in all of them. A wrong type ends the decoding with an error that names the
 * field, and no partial result is returned. The functions share no state.
 */
#include "ollama/decode.h"

#include <limits>
#include <sstream>

#include "base/format.h"
#include "base/utf8.h"

namespace brm::ollama::internal {

namespace {

using json::TypeError;

// The member key of obj, or nullptr when obj is null or the member is
// absent or null.
Result<const json::Value*> Member(const json::Value& obj, std::string_view key,
                                  std::string_view where,
                                  std::string_view type) {
  // A null object reads as one without members, so a reply of plain null decodes to empty results
  // and not to an error.
  if (obj.is_null()) return static_cast<const json::Value*>(nullptr);
  if (!obj.is_object()) return TypeError(obj, where, type);
  const json::Value* m = json::Find(obj, key);
  if (m == nullptr || m->is_null())
    return static_cast<const json::Value*>(nullptr);
  return m;
}

// Leaves out untouched when the member is absent or null, so the caller's initial value is the
// default. where names the container in errors: the number 5 under "name" with where "models" is
// reported as field models.name.
Result<void> ReadString(const json::Value& obj, std::string_view key,
                        std::string_view where, std::string& out) {
  BRM_ASSIGN_OR_RETURN(const json::Value* m, Member(obj, key, where, "object"));
  if (m == nullptr) return Ok();
  if (!m->is_string())
    return TypeError(*m, Sprintf("%s.%s", where, key), "string");
  out = m->get<std::string>();
  return Ok();
}

}  // namespace

Result<json::Value> DecodeFirst(std::string_view text) {
  // The JSON parser rejects invalid UTF-8, so bad bytes are replaced before it sees them.
  std::istringstream in(utf8::ReplaceInvalid(text));
  json::Value v;
  try {
    in >> v;
  } catch (const json::Value::exception& e) {
    // The library's messages start with a bracketed tag, such as "[json.exception.parse_error.101]
    // parse error"; cutting after the first "] " leaves "json: parse error".
    std::string msg = e.what();
    if (!msg.empty() && msg[0] == '[') {
      size_t end = msg.find("] ");
      if (end != std::string::npos) msg = msg.substr(end + 2);
    }
    return Error("json: " + msg);
  }
  return v;
}

Result<std::vector<Model>> DecodeTags(const json::Value& v) {
  std::vector<Model> models;
  BRM_ASSIGN_OR_RETURN(const json::Value* list,
                       Member(v, "models", "tags", "object"));
  if (list == nullptr) return models;
  if (!list->is_array()) return TypeError(*list, "models", "[]ollama.Model");
  for (const auto& item : *list) {
    Model m;
    BRM_RETURN_IF_ERROR(ReadString(item, "name", "models", m.name));
    BRM_RETURN_IF_ERROR(ReadString(item, "digest", "models", m.digest));
    BRM_ASSIGN_OR_RETURN(const json::Value* size,
                         Member(item, "size", "models", "ollama.Model"));
    if (size != nullptr) {
      // is_number_integer is false for 2.0 and true for unsigned values, which can exceed int64_t.
      // 9223372036854775808 is one past the maximum and is refused here; without the check it
      // would turn negative in the conversion below.
      if (!size->is_number_integer() ||
          (size->is_number_unsigned() &&
           size->get<uint64_t>() >
               static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
        return TypeError(*size, "models.size", "int64");
      }
      m.size = size->get<int64_t>();
    }
    models.push_back(std::move(m));
  }
  return models;
}

Result<std::vector<std::vector<float>>> DecodeEmbeddings(const json::Value& v) {
  std::vector<std::vector<float>> out;
  BRM_ASSIGN_OR_RETURN(const json::Value* list,
                       Member(v, "embeddings", "embed", "object"));
  if (list == nullptr) return out;
  if (!list->is_array()) return TypeError(*list, "embeddings", "[][]float32");
  for (const auto& vec : *list) {
    std::vector<float> row;
    // A null row stays in the result as an empty vector and a null number becomes 0, so later
    // entries keep their positions.
    if (!vec.is_null()) {
      if (!vec.is_array()) return TypeError(vec, "embeddings", "[]float32");
      row.reserve(vec.size());
      for (const auto& x : vec) {
        if (x.is_null()) {
          row.push_back(0);
          continue;
        }
        if (!x.is_number()) return TypeError(x, "embeddings", "float32");
        // Read as double, then narrowed, so integers such as 1 are accepted as well.
        row.push_back(static_cast<float>(x.get<double>()));
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// An "error" member is handed back as data in line.error; the Result itself fails only when a
// member has the wrong type. An empty object gives empty texts and done false.
Result<ChatLine> DecodeChatLine(const json::Value& v) {
  ChatLine line;
  BRM_ASSIGN_OR_RETURN(const json::Value* msg,
                       Member(v, "message", "chat", "object"));
  if (msg != nullptr) {
    BRM_RETURN_IF_ERROR(ReadString(*msg, "content", "message", line.content));
  }
  BRM_ASSIGN_OR_RETURN(const json::Value* done,
                       Member(v, "done", "chat", "object"));
  if (done != nullptr) {
    if (!done->is_boolean()) return TypeError(*done, "done", "bool");
    line.done = done->get<bool>();
  }
  BRM_RETURN_IF_ERROR(ReadString(v, "error", "chat", line.error));
  return line;
}

// An empty "error" text and an absent one give the same result.
Result<std::string> DecodeErrorMember(const json::Value& v) {
  std::string text;
  BRM_RETURN_IF_ERROR(ReadString(v, "error", "reply", text));
  return text;
}

}  // namespace brm::ollama::internal
