/*
 * Turns members of a parsed JSON object into C++ values and reports a wrong type as an error.
 * Fields::Of wraps an object or a null, Member looks a key up, and the Read overloads test the
 * type before they convert. The two list overloads share ReadList and differ in the item test and
 * the type names they pass. Where builds the dotted path that TypeError puts in its message.
 */
#include "catalog/decode.h"

#include <limits>

#include "base/format.h"

namespace brm::catalog::internal {

Error TypeError(const json::Value& v, std::string_view where,
                std::string_view type_name) {
  std::string kind(KindOf(v));
  // A number is quoted as well as named, so that 1.5 given for a size shows up in the message.
  if (v.is_number()) kind += " " + v.dump();
  if (where.empty()) {
    return Errorf("json: cannot unmarshal %s into value of type %s", kind,
                  type_name);
  }
  return Errorf("json: cannot unmarshal %s into field %s of type %s", kind,
                where, type_name);
}

Result<Fields> Fields::Of(const json::Value& v, std::string where,
                          std::string_view type_name) {
  if (v.is_null()) return Fields(nullptr, std::move(where));
  if (!v.is_object()) return TypeError(v, where, type_name);
  return Fields(&v, std::move(where));
}

std::string Fields::Where(std::string_view key) const {
  // At the top level of a document where_ is empty, so a key stands alone: "packs" there,
  // "packs.size" inside a pack.
  if (where_.empty()) return std::string(key);
  return where_ + "." + std::string(key);
}

const json::Value* Fields::Member(std::string_view key) const {
  if (obj_ == nullptr) return nullptr;
  const json::Value* m = json::Find(*obj_, key);
  if (m == nullptr || m->is_null()) return nullptr;
  return m;
}

Result<void> Fields::Read(std::string_view key, std::string& out) const {
  const json::Value* m = Member(key);
  if (m == nullptr) return Ok();
  if (!m->is_string()) return TypeError(*m, Where(key), "string");
  out = m->get<std::string>();
  return Ok();
}

Result<void> Fields::Read(std::string_view key, int64_t& out) const {
  const json::Value* m = Member(key);
  if (m == nullptr) return Ok();
  if (m->is_number_integer()) {
    // 9223372036854775808 fits uint64_t but not int64_t, so it is refused before the conversion
    // could change its value.
    if (m->is_number_unsigned() &&
        m->get<uint64_t>() >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return TypeError(*m, Where(key), "int64");
    }
    out = m->get<int64_t>();
    return Ok();
  }
  // A number the parser holds as floating point ends here too; nothing is rounded.
  return TypeError(*m, Where(key), "int64");
}

// A list member: null empties out, a null item is the item type's zero
// value, and any other item must pass is_item.
template <typename T, typename IsItem>
Result<void> Fields::ReadList(std::string_view key, std::vector<T>& out,
                              std::string_view list_type,
                              std::string_view item_type,
                              IsItem is_item) const {
  if (obj_ == nullptr) return Ok();
  // Looks the key up without Member(), which reports null as absent; the target would then keep
  // its contents instead of being emptied.
  const json::Value* m = json::Find(*obj_, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.clear();
    return Ok();
  }
  if (!m->is_array()) return TypeError(*m, Where(key), list_type);
  // Filled apart from out, so that a bad item leaves out unchanged.
  std::vector<T> list;
  for (const auto& item : *m) {
    if (item.is_null()) {
      list.emplace_back();
      continue;
    }
    if (!is_item(item)) return TypeError(item, Where(key), item_type);
    list.push_back(item.get<T>());
  }
  out = std::move(list);
  return Ok();
}

Result<void> Fields::Read(std::string_view key,
                          std::vector<double>& out) const {
  return ReadList(key, out, "[]float64", "float64",
                  [](const json::Value& v) { return v.is_number(); });
}

Result<void> Fields::Read(std::string_view key,
                          std::vector<std::string>& out) const {
  return ReadList(key, out, "[]string", "string",
                  [](const json::Value& v) { return v.is_string(); });
}

}  // namespace brm::catalog::internal
