#include "server/app.h"

namespace brm::server {

json::Value DeviceOffer::ToJSON() const {
  json::Value v = {{"id", id}, {"label", label}};
  if (!group.empty()) v["group"] = group;
  if (!region.empty()) v["region"] = region;
  if (!kind.empty()) v["kind"] = kind;
  v["size"] = size;
  v["have"] = have;
  v["state"] = state;
  if (!error.empty()) v["error"] = error;
  if (!note.empty()) v["note"] = note;
  if (metered) v["metered"] = true;
  if (offline) v["offline"] = true;
  return v;
}

}  // namespace brm::server
