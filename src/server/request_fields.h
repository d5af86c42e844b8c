// The request fields of the messaging endpoints, and the readers that fill
// them.
//
// A handler names the members it reads, each with its JSON name and the
// variable it fills:
//
//   std::string to, text;
//   bool confirm = false;
//   Fields f;
//   f.Add("to", &to).Add("text", &text).Add("confirm", &confirm);
//   if (!ReadAprs(w, r, f)) return;   // 400 "bad request" already answered
//
// ReadAprs takes the fields from the query string when the request
// announces no body and has a query (a phone's web view may deliver a POST
// with its body dropped; the pages send every field both ways), else from
// one JSON value at the start of the body. ReadMeshJSON reads the body
// only. Numbers that are not finite are refused in both forms, so no NaN or
// infinity ever reaches a hub.
//
// A Fields value points into the handler's variables: it lives on the
// handler's stack and is used by one thread.
#ifndef BRM_SERVER_REQUEST_FIELDS_H_
#define BRM_SERVER_REQUEST_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "httpserver/request.h"
#include "httpserver/response.h"

namespace brm::server {

// The most body bytes a messaging endpoint reads.
inline constexpr size_t kMessagingBodyLimit = 4096;

class Fields {
 public:
  // Each adds one member; an optional one stays nullopt unless the request
  // names it. A list member is a list of texts.
  Fields& Add(std::string name, std::string* v) { return Put(name, v); }
  Fields& Add(std::string name, bool* v) { return Put(name, v); }
  Fields& Add(std::string name, int64_t* v) { return Put(name, v); }
  Fields& Add(std::string name, double* v) { return Put(name, v); }
  Fields& Add(std::string name, std::optional<std::string>* v) {
    return Put(name, v);
  }
  Fields& Add(std::string name, std::optional<bool>* v) { return Put(name, v); }
  Fields& Add(std::string name, std::optional<int64_t>* v) {
    return Put(name, v);
  }
  Fields& Add(std::string name, std::optional<double>* v) {
    return Put(name, v);
  }
  Fields& Add(std::string name, std::optional<std::vector<std::string>>* v) {
    return Put(name, v);
  }

  // Sets each member whose name occurs in the query (exactly, letter case
  // included) from its first value, in the order the members were added:
  // a bool is true for "true" or "1" and false for any other text; an
  // integer is decimal with an optional sign; a number is a finite decimal
  // floating-point number; a list is the text split at every "," (an empty
  // text gives an empty list, which is present); a text is taken as it is.
  // The first value that does not read ends the reading with an error.
  Result<void> FromQuery(const Values& query) const;

  // Sets each member from the JSON object's member of that name (matched
  // without regard to letter case; members without a field are ignored; a
  // null leaves the member as it is, an optional one absent). A member of
  // another JSON kind, an integer member given a fraction or an integer
  // beyond 64 bits, or a value that is not an object (or null) is an error.
  Result<void> FromJSON(const json::Value& value) const;

 private:
  using Target = std::variant<std::string*, bool*, int64_t*, double*,
                              std::optional<std::string>*, std::optional<bool>*,
                              std::optional<int64_t>*, std::optional<double>*,
                              std::optional<std::vector<std::string>>*>;

  template <typename T>
  Fields& Put(std::string& name, T* v) {
    fields_.emplace_back(std::move(name), Target(v));
    return *this;
  }

  std::vector<std::pair<std::string, Target>> fields_;
};

// Fills fields from r: from the query when r announces no body (no
// "Content-Length", or one of 0) and has a query string, else from the first
// JSON value within the body's first 4096 bytes (the content type plays no
// part). On any failure it answers 400 "bad request" and gives false; the
// handler then returns at once.
bool ReadAprs(httpserver::ResponseWriter& w, const httpserver::Request& r,
              const Fields& fields);

// Fills fields from the first JSON value within the body's first 4096 bytes,
// whatever the query holds; 400 "bad request" and false when that fails.
bool ReadMeshJSON(httpserver::ResponseWriter& w, const httpserver::Request& r,
                  const Fields& fields);

}  // namespace brm::server

#endif  // BRM_SERVER_REQUEST_FIELDS_H_
