#include "server/offers.h"

#include <optional>
#include <string>

#include "base/json.h"

namespace brm::server {

namespace {

constexpr size_t kMaxBody = 4096;

// Whether the request announces no body: no length (or a length of 0) and
// no chunked body.
bool NoBody(const httpserver::Request& r) {
  const std::string length = r.Header("Content-Length");
  return (length.empty() || length == "0") &&
         r.Header("Transfer-Encoding").empty();
}

std::optional<std::string> BodyID(const httpserver::Request& r) {
  if (!r.Header("Content-Type").starts_with("application/json")) {
    return std::nullopt;
  }
  auto body = r.ReadBody(kMaxBody);
  if (!body.ok()) return std::nullopt;
  auto v = json::Parse(*body);
  if (!v.ok() || !(v->is_object() || v->is_null())) return std::nullopt;
  const json::Value* id = json::Find(*v, "id");
  if (id == nullptr || id->is_null()) return std::string();
  if (!id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

void GetOffer(httpserver::ResponseWriter& w, const httpserver::Request& r,
              DeviceStore* store) {
  if (store == nullptr) {
    return httpserver::WriteError(w, 404, "404 page not found");
  }
  std::optional<std::string> id;
  if (std::string q = r.QueryValue("id"); NoBody(r) && !q.empty()) {
    id = std::move(q);
  } else {
    id = BodyID(r);
  }
  if (!id) return httpserver::WriteError(w, 400, "bad request");
  if (auto got = store->Get(*id); !got.ok()) {
    return httpserver::WriteError(w, 400, got.error().text());
  }
  w.WriteHeader(202);
}

}  // namespace brm::server
