/*
 * Builds the JSON object of one download offer, leaving out empty optional texts and false flags,
 * while id, label, size, have and state are written even when empty or 0.
 */
#include "server/app.h"

namespace brm::server {

json::Value DeviceOffer::ToJSON() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["label"] = label;
  auto text = [&v](const char* key, const std::string& s) {
    if (!s.empty()) v[key] = s;
  };
  text("group", group);
  text("region", region);
  text("kind", kind);
  v["size"] = size;
  v["have"] = have;
  v["state"] = state;
  text("error", error);
  text("note", note);
  if (metered) v["metered"] = true;
  if (offline) v["offline"] = true;
  return v;
}

}  // namespace brm::server
