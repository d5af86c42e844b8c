// The web server's view of online AI for the chat page's panel: the rows of
// the provider list and the sentence that explains why the configured
// online model cannot be made. The endpoints GET and POST /api/online are
// Server::ApiOnline and Server::ApiSetOnline (online_api.cpp).
//
// No key ever leaves the key store through these: a provider row says only
// whether it has one. Pure functions over their arguments; thread-safe as
// the key store is.
#ifndef BRM_SERVER_ONLINE_API_H_
#define BRM_SERVER_ONLINE_API_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/online.h"
#include "online/keys.h"

namespace brm::server {

// One row of the provider list.
struct OnlineProvider {
  std::string id;             // "id"
  std::string label;          // "label": "Online: " and the display label
  std::string default_model;  // "default_model"
  bool has_key = false;       // "has_key"
  std::string disclosure;     // "disclosure": what this provider would get

  json::Value ToJSON() const;
};

// One row per provider of the table, in its order. A provider has a key
// unless the store (when there is one) says there is none anywhere; an
// unreadable key file counts as a key. Each row's disclosure names the
// host that provider would reach: the current base URL for the current
// provider, its own fixed one for the others.
std::vector<OnlineProvider> Providers(const config::Online& settings,
                                      const online::Keys* keys);

// Why the online model for settings could not be made, as a sentence for
// the user: for a missing key, how to store one ("no API key is stored:
// run `brindlemarsh online set-key <id>` or set <VARIABLE>"), else the
// error's own text.
std::string OnlineProblem(const config::Online& settings, const Error& err);

}  // namespace brm::server

#endif  // BRM_SERVER_ONLINE_API_H_
