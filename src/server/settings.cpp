// GET /settings: appearance, the messaging pages, storage, the AI models,
// about and diagnostics.
#include <chrono>

#include "embedded/server_static.h"
#include "fieldguide/fieldguide.h"
#include "online/client.h"
#include "server/server.h"

namespace brm::server {

namespace {

// The model server gets this long to list its models, so that a server
// that is down never holds the page.
constexpr auto kModelListTime = std::chrono::seconds(5);

Data ModelRow(const assist::ModelInfo& m) {
  return Data{{"Tag", m.model.ollama},      {"Role", m.model.role},
              {"Licence", m.model.licence}, {"Usable", m.usable},
              {"Problem", m.problem},       {"Pinned", m.pinned}};
}

}  // namespace

void Server::SettingsPage(httpserver::ResponseWriter& w,
                          httpserver::Request& r) {
  std::vector<Data> books;
  for (const BookRow& b : InstalledBooks()) books.push_back(b.ToData());
  std::vector<Data> maps;
  for (const MapRow& m : InstalledMaps()) maps.push_back(m.ToData());
  const int64_t free = FreeSpace();
  Data data{
      {"Title", "Settings"},
      {"Page", "settings"},
      {"Listen", cfg_.listen},
      {"Data", cfg_.data},
      {"Ollama", cfg_.ollama},
      {"BookCount", static_cast<int64_t>(books.size())},
      {"Books", std::move(books)},
      {"MapCount", static_cast<int64_t>(maps.size())},
      {"Maps", std::move(maps)},
      {"Used", UsedSpace()},
      {"Free", free},
      {"FreeKnown", free >= 0},
      {"GuideVersion", fieldguide::VersionString()},
      {"Mesh", app_.mesh != nullptr},
      {"Aprs", app_.aprs != nullptr},
      {"Rockblock", app_.rockblock != nullptr},
      {"Messages", app_.messages != nullptr},
      {"DeviceModels", app_.store != nullptr},
      // The model hub's picker script, where it is built in.
      {"HubScript", static_files::Files().Exists("hf.js")},
  };
  // Released after rendering, when the handler returns.
  auto [ctx, cancel] = WithTimeout(r.context(), kModelListTime);
  if (app_.host.empty()) {
    if (config::Online online = OnlineSettings(); online.enabled) {
      data.Set("OnlineLabel", online::Label(online.Resolved().provider));
    }
    std::shared_ptr<library::Library> lib = library();
    assist::ModelList list = MakeAssistant(*lib).Models(ctx);
    std::vector<Data> rows;
    for (const assist::ModelInfo& m : list.models) rows.push_back(ModelRow(m));
    data.Set("Models", std::move(rows));
    if (list.error) data.Set("OllamaErr", list.error->text());
    data.Set("OllamaOK", !list.error);
  }
  Render(w, "settings.html", std::move(data));
}

}  // namespace brm::server
