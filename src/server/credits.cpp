// GET /credits: the credits and licences page.
#include "server/server.h"

namespace brm::server {

void Server::CreditsPage(httpserver::ResponseWriter& w,
                         httpserver::Request& /*r*/) {
  // The credits belong to the settings, so the Settings tab is current.
  Render(w, "credits.html", Data{{"Title", "Credits"}, {"Page", "settings"}});
}

}  // namespace brm::server
