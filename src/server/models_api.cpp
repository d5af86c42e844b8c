// GET /api/models: the chat page's model list and the settings page's
// device models. On the desktop: the catalogue and hub models with their
// states, then the configured online model; in a host: the host's chat
// models, its notice and its model downloads.
#include <chrono>

#include "server/server.h"

namespace brm::server {

namespace {

// The local model server gets this long to list its models.
constexpr auto kModelListTime = std::chrono::seconds(5);

// A host model may also say where it comes from.
std::string SourceOf(const DeviceModel& m) {
  if (const auto* s = dynamic_cast<const DeviceModelSource*>(&m)) {
    return s->Source();
  }
  return "";
}

// A chat model that is not in the catalogue, as a model row: usable, with
// its name in "ollama", every other member empty.
assist::ModelInfo ChatRow(std::string id, std::string model,
                          std::string label) {
  assist::ModelInfo row;
  row.model.id = std::move(id);
  row.model.ollama = std::move(model);
  row.model.role = "chat";
  row.usable = true;
  row.label = std::move(label);
  return row;
}

}  // namespace

void Server::ApiModels(httpserver::ResponseWriter& w, httpserver::Request& r) {
  json::Value rows = json::Value::array();
  if (!app_.host.empty()) {
    if (app_.devices) {
      for (const std::shared_ptr<DeviceModel>& m : app_.devices()) {
        assist::ModelInfo row = ChatRow("device", m->Model(), m->Label());
        row.source = SourceOf(*m);
        rows.push_back(assist::ToJSON(row));
      }
    }
    json::Value answer = {{"models", std::move(rows)}};
    if (std::string notice = ChatNotice(); !notice.empty()) {
      answer["notice"] = notice;
    }
    if (app_.store) {
      json::Value offers = json::Value::array();
      for (const DeviceOffer& o : app_.store->Offers()) {
        offers.push_back(o.ToJSON());
      }
      answer["offers"] = std::move(offers);
    }
    return WriteJSON(w, answer);
  }

  if (sources_.import_waiting) {
    sources_.import_waiting();
  } else {
    ImportWaiting();
  }
  // Released after the answer is written, when the handler returns.
  auto [ctx, cancel] = WithTimeout(r.context(), kModelListTime);
  std::shared_ptr<library::Library> lib = library();
  assist::ModelList list = MakeAssistant(*lib).Models(ctx);
  for (const assist::ModelInfo& m : list.models) {
    rows.push_back(assist::ToJSON(m));
  }
  if (auto online = OnlineModel(); online.ok() && *online != nullptr) {
    assist::ModelInfo row =
        ChatRow("online", (*online)->Model(), (*online)->Label());
    row.online = true;
    rows.push_back(assist::ToJSON(row));
  }
  json::Value answer = {{"models", std::move(rows)}};
  if (list.error) {
    answer["error"] = "Ollama is not reachable on " + cfg_.ollama;
  }
  WriteJSON(w, answer);
}

}  // namespace brm::server
