#include "server/request_fields.h"

#include <cmath>
#include <limits>

#include "base/strings.h"

namespace brm::server {

namespace {

using httpserver::Request;
using httpserver::ResponseWriter;

const Error kBadValue("bad request");

// A query value by the member's kind.
struct FromText {
  const std::string& text;

  Result<void> operator()(std::string* v) const {
    *v = text;
    return Ok();
  }
  Result<void> operator()(bool* v) const {
    *v = text == "true" || text == "1";
    return Ok();
  }
  Result<void> operator()(int64_t* v) const {
    std::optional<int64_t> n = ParseInt(text);
    if (!n) return kBadValue;
    *v = *n;
    return Ok();
  }
  Result<void> operator()(double* v) const {
    // Plain decimal numbers only, never NaN; one too large for a double
    // would read as an infinity and is refused.
    std::optional<double> f = ParseFloat(text);
    if (!f || !std::isfinite(*f)) return kBadValue;
    *v = *f;
    return Ok();
  }
  Result<void> operator()(std::optional<std::vector<std::string>>* v) const {
    *v = text.empty() ? std::vector<std::string>() : Split(text, ",");
    return Ok();
  }
  template <typename T>
  Result<void> operator()(std::optional<T>* v) const {
    T inner{};
    BRM_RETURN_IF_ERROR((*this)(&inner));
    *v = std::move(inner);
    return Ok();
  }
};

// A JSON member by the field's kind; null never reaches here.
struct FromValue {
  const json::Value& value;

  Result<void> operator()(std::string* v) const {
    if (!value.is_string()) return kBadValue;
    *v = value.get<std::string>();
    return Ok();
  }
  Result<void> operator()(bool* v) const {
    if (!value.is_boolean()) return kBadValue;
    *v = value.get<bool>();
    return Ok();
  }
  Result<void> operator()(int64_t* v) const {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      *v = value.get<int64_t>();
      return Ok();
    }
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() <=
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *v = static_cast<int64_t>(value.get<uint64_t>());
      return Ok();
    }
    return kBadValue;
  }
  Result<void> operator()(double* v) const {
    if (!value.is_number()) return kBadValue;
    // A literal too large for a double reads as an infinity: refused.
    double f = value.get<double>();
    if (!std::isfinite(f)) return kBadValue;
    *v = f;
    return Ok();
  }
  Result<void> operator()(std::optional<std::vector<std::string>>* v) const {
    if (!value.is_array()) return kBadValue;
    std::vector<std::string> list;
    for (const json::Value& item : value) {
      if (!item.is_string()) return kBadValue;
      list.push_back(item.get<std::string>());
    }
    *v = std::move(list);
    return Ok();
  }
  template <typename T>
  Result<void> operator()(std::optional<T>* v) const {
    T inner{};
    BRM_RETURN_IF_ERROR((*this)(&inner));
    *v = std::move(inner);
    return Ok();
  }
};

// Where the JSON value that begins at text[i] ends (one past its last
// byte), or npos when it does not end within text. Only the extent is
// found here; Parse judges the value itself. A bare number or word that
// runs to the end of a cut text may go on beyond it, so it counts as
// unended when the text is a cut.
size_t ValueEnd(std::string_view text, size_t i, bool cut) {
  const size_t n = text.size();
  const char first = text[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (; i < n; ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  size_t end = i;
  while (end < n && std::string_view(" \t\r\n,:]}[{\"").find(text[end]) ==
                        std::string_view::npos) {
    ++end;
  }
  if (end == n && cut) return std::string_view::npos;
  return end;
}

// The first JSON value of the body's first 4096 bytes, into fields.
Result<void> FieldsFromBody(const Request& r, const Fields& fields) {
  std::string_view body = r.body();
  const bool cut = body.size() > kMessagingBodyLimit;
  if (cut) body = body.substr(0, kMessagingBodyLimit);
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return kBadValue;
  const size_t end = ValueEnd(body, start, cut);
  if (end == std::string_view::npos) return kBadValue;
  BRM_ASSIGN_OR_RETURN(json::Value v,
                       json::Parse(body.substr(start, end - start)));
  return fields.FromJSON(v);
}

// Whether r says it carries a body: a "Content-Length" other than 0. A
// request without one (also a chunked one, whose length is unknown)
// announces none.
bool AnnouncesBody(const Request& r) {
  std::string length(TrimSpace(r.Header("Content-Length")));
  return !length.empty() && length != "0";
}

}  // namespace

Result<void> Fields::FromQuery(const Values& query) const {
  for (const auto& [name, target] : fields_) {
    if (!query.Has(name)) continue;
    const std::string text = query.Get(name);
    BRM_RETURN_IF_ERROR(std::visit(FromText{text}, target));
  }
  return Ok();
}

Result<void> Fields::FromJSON(const json::Value& value) const {
  if (value.is_null()) return Ok();
  if (!value.is_object()) return kBadValue;
  for (const auto& [name, target] : fields_) {
    const json::Value* member = json::Find(value, name);
    if (member == nullptr || member->is_null()) continue;
    BRM_RETURN_IF_ERROR(std::visit(FromValue{*member}, target));
  }
  return Ok();
}

bool ReadAprs(ResponseWriter& w, const Request& r, const Fields& fields) {
  Result<void> read = !AnnouncesBody(r) && !r.raw_query().empty()
                          ? fields.FromQuery(r.query())
                          : FieldsFromBody(r, fields);
  if (read.ok()) return true;
  httpserver::WriteError(w, 400, "bad request");
  return false;
}

bool ReadMeshJSON(ResponseWriter& w, const Request& r, const Fields& fields) {
  if (FieldsFromBody(r, fields).ok()) return true;
  httpserver::WriteError(w, 400, "bad request");
  return false;
}

}  // namespace brm::server
