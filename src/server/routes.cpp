// The route table: every route of the web application, in one place. A
// route exists only where its handler does, so no path ever answers with
// a page still to come.
#include "server/maps.h"
#include "server/messaging.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Lane;
using httpserver::Request;
using httpserver::ResponseWriter;

// Static files are checked again at every use, so a new program version's
// script or style sheet is never mixed with an old cached one.
httpserver::Handler Revalidate(httpserver::Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    w.headers().Set("Cache-Control", "no-cache");
    next(w, r);
  };
}

}  // namespace

std::shared_ptr<httpserver::Mux> Server::Routes() {
  auto mux = std::make_shared<httpserver::Mux>();
  auto page = [this](void (Server::*h)(ResponseWriter&, Request&)) {
    return [this, h](ResponseWriter& w, Request& r) { (this->*h)(w, r); };
  };

  // Always present.
  mux->Handle("GET /{$}", page(&Server::Home), Lane::kQuick);
  mux->Handle("GET /search", page(&Server::SearchPage));
  mux->Handle("GET /checklist", page(&Server::ChecklistPage), Lane::kQuick);
  mux->Handle("GET /api/checklist", page(&Server::ApiChecklist), Lane::kQuick);
  mux->Handle("PUT /api/checklist", page(&Server::ApiSetChecklist),
              Lane::kQuick);
  // The settings page asks the local model server for its models.
  mux->Handle("GET /settings", page(&Server::SettingsPage));
  mux->Handle("GET /library", page(&Server::LibraryPage), Lane::kQuick);
  mux->Handle(
      "GET /status",
      [](ResponseWriter& w, Request&) {
        httpserver::Redirect(w, "/settings", 301);
      },
      Lane::kQuick);
  mux->Handle("GET /credits", page(&Server::CreditsPage), Lane::kQuick);
  mux->Handle("GET /book/{id}/{$}", page(&Server::BookMain), Lane::kQuick);
  // Archive entries are read and decompressed from disk.
  mux->Handle("GET /content/{id}/{path...}", page(&Server::Content));
  mux->Handle("GET /api/suggest", page(&Server::ApiSuggest));
  mux->Handle("GET /api/search", page(&Server::ApiSearch));
  mux->Handle("GET /api/models", page(&Server::ApiModels));
  // Deleting asks the host's store, which may take a while.
  mux->Handle("DELETE /api/device-models/{id}",
              page(&Server::ApiDeleteDeviceModel));
  mux->Handle("GET /api/packs", page(&Server::ApiPacks), Lane::kQuick);
  mux->Handle("GET /api/downloads", page(&Server::ApiDownloads), Lane::kQuick);
  // Starting, pausing and cancelling a download only changes the queue;
  // the transfer runs as a task of its own.
  mux->Handle("POST /api/packs/{id}/download", page(&Server::ApiPackDownload),
              Lane::kQuick);
  mux->Handle("POST /api/packs/{id}/cancel", page(&Server::ApiPackCancel),
              Lane::kQuick);
  // Deleting a book reopens the library.
  mux->Handle("DELETE /api/books/{id}", page(&Server::ApiDeleteBook));
  mux->Handle("DELETE /api/maps/{id}", page(&Server::ApiDeleteMap));

  // The model hub: searching, reading a repo and adding a model ask the
  // hub, deleting asks the local model server.
  mux->Handle("GET /api/hf/search", page(&Server::ApiHFSearch));
  mux->Handle("GET /api/hf/repos/{owner}/{repo}", page(&Server::ApiHFRepo));
  mux->Handle("POST /api/hf/models", page(&Server::ApiHFAdd));
  mux->Handle("GET /api/hf/models", page(&Server::ApiHFModels), Lane::kQuick);
  mux->Handle("DELETE /api/hf/models/{id}", page(&Server::ApiHFDelete));

  // The chat. An answer streams for as long as the model writes, so it
  // runs with the general work, never among the quick answers.
  mux->Handle("GET /chat", page(&Server::ChatPage), Lane::kQuick);
  mux->Handle("POST /api/chat", page(&Server::ApiChat));
  mux->Handle("GET /api/online", page(&Server::ApiOnline), Lane::kQuick);
  mux->Handle("POST /api/online", page(&Server::ApiSetOnline), Lane::kQuick);
  mux->Handle(
      "POST /api/device-models",
      [this](ResponseWriter& w, Request& r) {
        GetOffer(app_.store.get(), w, r);
      },
      Lane::kQuick);
  mux->Handle(
      "POST /api/device-maps",
      [this](ResponseWriter& w, Request& r) {
        GetOffer(app_.map_store.get(), w, r);
      },
      Lane::kQuick);

  // The messaging groups, each only when its hub is given (messaging.h).
  if (app_.mesh) MeshRoutes(*mux, *this);
  if (app_.aprs) AprsRoutes(*mux, *this);
  if (app_.rockblock) RockblockRoutes(*mux, *this);
  if (app_.messages) MessagesRoutes(*mux, *this);

  mux->Handle("GET /login", page(&Server::LoginPage), Lane::kQuick);
  // A login derives a key from the password, which takes a while: it runs
  // with the general work, not the quick answers.
  mux->Handle("POST /login", page(&Server::Login));
  mux->Handle("POST /logout", page(&Server::Logout), Lane::kQuick);
  mux->Handle("GET /static/", Revalidate(static_), Lane::kQuick);

  // The maps page, the map data and the host's map offers (maps.h).
  MapRoutes(*this, *mux);
  return mux;
}

}  // namespace brm::server
