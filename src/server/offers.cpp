// POST /api/device-models and POST /api/device-maps: hand one download offer
// of the host to the host's model or map store, which fetches it itself.
#include "server/json_body.h"
#include "server/server.h"

namespace brm::server {

namespace {

constexpr size_t kOfferBody = 4096;

// Whether the request says it carries no body: a phone web view may drop
// a POST's body, and its page then sends the id in the query as well.
bool NoBody(const httpserver::Request& r) {
  std::string length = r.Header("Content-Length");
  return (length.empty() || length == "0") &&
         r.Header("Transfer-Encoding").empty();
}

Result<std::string> OfferID(const httpserver::Request& r) {
  if (std::string id = r.QueryValue("id"); !id.empty() && NoBody(r)) {
    return id;
  }
  if (!r.Header("Content-Type").starts_with("application/json")) {
    return Error("bad request");
  }
  BRM_ASSIGN_OR_RETURN(std::string_view body, r.ReadBody(kOfferBody));
  BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(body));
  BRM_RETURN_IF_ERROR(RequireObject(v, "", "object with an id"));
  std::string id;
  BRM_RETURN_IF_ERROR(ReadText(v, "id", ".id", &id));
  return id;
}

}  // namespace

void Server::GetOffer(DeviceStore* store, httpserver::ResponseWriter& w,
                      httpserver::Request& r) {
  if (store == nullptr) {
    return httpserver::WriteError(w, 404, "404 page not found");
  }
  auto id = OfferID(r);
  if (!id.ok()) return httpserver::WriteError(w, 400, "bad request");
  if (auto got = store->Get(*id); !got.ok()) {
    return httpserver::WriteError(w, 400, got.error().text());
  }
  w.WriteHeader(202);
}

}  // namespace brm::server
