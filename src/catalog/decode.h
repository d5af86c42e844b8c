// Reading catalogue records out of parsed JSON the way the system's JSON
// rules say: member names match without regard to case, unknown members are
// ignored, a null member leaves the field as it was, and a member of the
// wrong type is an error that names the field ("json: cannot unmarshal string
// into field packs.size of type int64"). Internal to the catalogue.
#ifndef BRM_CATALOG_DECODE_H_
#define BRM_CATALOG_DECODE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace brm::catalog::internal {

// The fields of one JSON object, named for error messages by where (such as
// "packs"). Each Read leaves its target alone when the member is absent or
// null.
class Fields {
 public:
  // Fails unless v is an object or null (a null object has no members).
  static Result<Fields> Of(const json::Value& v, std::string where,
                           std::string_view type_name);

  Result<void> Read(std::string_view key, std::string& out) const;
  Result<void> Read(std::string_view key, int64_t& out) const;
  Result<void> Read(std::string_view key, std::vector<double>& out) const;
  Result<void> Read(std::string_view key, std::vector<std::string>& out) const;
  // The member itself (nullptr when absent or null), for nested records.
  const json::Value* Member(std::string_view key) const;
  std::string Where(std::string_view key) const;

 private:
  template <typename T, typename IsItem>
  Result<void> ReadList(std::string_view key, std::vector<T>& out,
                        std::string_view list_type, std::string_view item_type,
                        IsItem is_item) const;

  Fields(const json::Value* obj, std::string where)
      : obj_(obj), where_(std::move(where)) {}
  const json::Value* obj_;  // null: a JSON null
  std::string where_;
};

using json::KindOf;

// "json: cannot unmarshal <kind> into field <where> of type <type>".
Error TypeError(const json::Value& v, std::string_view where,
                std::string_view type_name);

}  // namespace brm::catalog::internal

#endif  // BRM_CATALOG_DECODE_H_
