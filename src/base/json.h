// JSON as the system's files and wire speak it.
//
// Values are nlohmann::ordered_json, so object members keep the order in
// which they were set (records write their members in declared order).
// Parse replaces invalid UTF-8 instead of failing; Find matches member names
// without regard to case (an exact match wins), and unknown members are simply
// not looked at. Dump and DumpIndent write text that is safe inside a page's
// script element: "<", ">" and "&" as \u003c, \u003e, \u0026, and U+2028
// and U+2029 as \u2028 and \u2029; numbers in their shortest exact form
// ("1", "0.5"; the exponent form below 1e-6 and from 1e21 on, "1e-7",
// "1e+21"). All functions are thread-safe.
#ifndef BRM_BASE_JSON_H_
#define BRM_BASE_JSON_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace brm::json {

using Value = nlohmann::ordered_json;

// Parses one JSON text (trailing white space allowed, nothing else). More
// than 1000 levels of nesting are an error.
Result<Value> Parse(std::string_view text);

// Compact text ({"a":1,"b":[true]}).
std::string Dump(const Value& v);
// Indented by two spaces per level, no final newline.
std::string DumpIndent(const Value& v);

// The member of obj named key, matched exactly first and then without regard
// to case; nullptr when obj is no object or has no such member.
const Value* Find(const Value& obj, std::string_view key);

// Typed members: nullopt when absent, null, or of another type.
std::optional<std::string> GetString(const Value& obj, std::string_view key);
std::optional<int64_t> GetInt(const Value& obj, std::string_view key);
std::optional<double> GetDouble(const Value& obj, std::string_view key);
std::optional<bool> GetBool(const Value& obj, std::string_view key);
// A member that is an RFC 3339 text; nullopt when absent or malformed.
std::optional<Time> GetTime(const Value& obj, std::string_view key);

// A time as its JSON value (RFC 3339 text; the zero time included).
inline Value TimeValue(const Time& t) { return Value(t.RFC3339()); }

// The word for the JSON kind of v: "string", "bool", "number", "array",
// "object" or "null" (what decoding errors name).
std::string_view KindOf(const Value& v);
// The decoding error for a member of the wrong type:
// "json: cannot unmarshal <kind> into field <where> of type <type>".
Error TypeError(const Value& v, std::string_view where, std::string_view type);

// A list of texts, or null when the list was never filled.
Value StringList(const std::optional<std::vector<std::string>>& list);

}  // namespace brm::json

#endif  // BRM_BASE_JSON_H_
