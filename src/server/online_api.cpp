// GET and POST /api/online: the chat page's online AI panel. The settings
// live in config.json and are read anew at every use, so a change made by
// the `online` command reaches a running server at its next request.
#include "server/online_api.h"

#include <utility>

#include "online/client.h"
#include "online/errors.h"
#include "server/json_body.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Request;
using httpserver::ResponseWriter;
using httpserver::WriteError;

constexpr size_t kSettingsBody = 4096;

constexpr char kNotSaved[] = "could not save the setting";

// The body of POST /api/online; members matched without regard to case,
// null taken as absent.
struct SetOnline {
  // The defaults are what an absent member means: a body of {} or null asks to turn online AI off
  // and leaves provider and model as they are.
  bool enabled = false;
  bool acknowledged = false;
  std::string provider;
  std::string model;
};

// Fills a request from the defaults up; the first member of a wrong type ends the parse with an
// error, which the caller answers with 400.
Result<SetOnline> ParseSetOnline(std::string_view body) {
  BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(body));
  SetOnline req;
  if (v.is_null()) return req;
  BRM_RETURN_IF_ERROR(RequireObject(v, "", "online settings change"));
  BRM_RETURN_IF_ERROR(
      ReadBool(v, "enabled", "setOnline.enabled", &req.enabled));
  BRM_RETURN_IF_ERROR(
      ReadBool(v, "acknowledged", "setOnline.acknowledged", &req.acknowledged));
  BRM_RETURN_IF_ERROR(
      ReadText(v, "provider", "setOnline.provider", &req.provider));
  BRM_RETURN_IF_ERROR(ReadText(v, "model", "setOnline.model", &req.model));
  return req;
}

}  // namespace

json::Value OnlineProvider::ToJSON() const {
  return {{"id", id},
          {"label", label},
          {"default_model", default_model},
          {"has_key", has_key},
          {"disclosure", disclosure}};
}

std::vector<OnlineProvider> Providers(const config::Online& settings,
                                      const online::Keys* keys) {
  // Resolved fills in the provider when none is set, so the comparison below also finds the
  // current row for untouched settings.
  const config::Online current = settings.Resolved();
  std::vector<OnlineProvider> rows;
  for (const std::string& id : config::Providers()) {
    OnlineProvider row;
    row.id = id;
    row.label = online::Label(id);
    row.default_model = config::Provider(id)->default_model;
    if (keys != nullptr) {
      auto key = keys->Get(id);
      // Any error other than ErrNoKey means that something is stored, even if it cannot be used.
      // Without a key store the field keeps its default, false.
      row.has_key = key.ok() || !key.error().Is(online::ErrNoKey);
    }
    config::Online as_this;
    as_this.provider = id;
    // Only the current provider's row takes the configured base URL; otherwise the other rows
    // would name a host that belongs to this provider.
    if (id == current.provider) as_this.base_url = current.base_url;
    row.disclosure = online::Disclosure(as_this);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string OnlineProblem(const config::Online& settings, const Error& err) {
  // Is looks for the cause, not the text, so an error that wraps ErrNoKey also gets the
  // instruction.
  if (!err.Is(online::ErrNoKey)) return err.text();
  const std::string id = settings.Resolved().provider;
  return "no API key is stored: run `brindlemarsh online set-key " + id +
         "` or set " + online::EnvVar(id);
}

// Builds the answer for both endpoints. Settings are taken once, so the switch, the provider rows
// and the problem sentence describe the same state.
json::Value Server::OnlineState() const {
  const config::Online settings = OnlineSettings();
  const config::Online resolved = settings.Resolved();
  json::Value v = {{"enabled", settings.enabled},
                   {"provider", resolved.provider},
                   {"model", resolved.model},
                   {"label", online::Label(resolved.provider)},
                   {"disclosure", online::Disclosure(settings)}};
  // A host gets no provider rows, just as ApiSetOnline refuses changes there.
  if (app_.host.empty()) {
    json::Value rows = json::Value::array();
    for (const OnlineProvider& p : Providers(settings, keys_.get())) {
      rows.push_back(p.ToJSON());
    }
    v["providers"] = std::move(rows);
  }
  // Making the client is tried only when online AI is on, so "ready" is absent, not false, while
  // it is off.
  if (settings.enabled) {
    auto model = OnlineModel();
    v["ready"] = model.ok();
    if (!model.ok()) v["problem"] = OnlineProblem(settings, model.error());
  }
  return v;
}

void Server::ApiOnline(ResponseWriter& w, Request&) {
  WriteJSON(w, OnlineState());
}

void Server::ApiSetOnline(ResponseWriter& w, Request& r) {
  if (!app_.host.empty()) return WriteError(w, 404, "404 page not found");
  if (!r.Header("Content-Type").starts_with("application/json")) {
    return WriteError(w, 415, "JSON body required");
  }
  auto body = r.ReadBody(kSettingsBody);
  if (!body.ok()) return WriteError(w, 400, "bad request");
  auto req = ParseSetOnline(*body);
  if (!req.ok()) return WriteError(w, 400, "bad request");
  // The confirmation is not stored: each request with enabled true must carry it, even when online
  // AI is already on.
  if (req->enabled && !req->acknowledged) {
    return WriteError(w, 400,
                      "confirm what online AI sends before turning it on");
  }
  {
    // Only the file is read and written under the lock; the answer below
    // builds the online client after it is released.
    MutexLock lock(&mu_);
    // The whole file is loaded again and saved under one lock, so other settings in it survive and
    // two requests cannot overwrite each other's change.
    auto cfg = config::Load(cfg_.data);
    if (!cfg.ok()) return WriteError(w, 500, kNotSaved);
    config::Online next = cfg->online;
    // Compared with the resolved provider: if none is stored and the default is anthropic, a
    // request naming anthropic is no change and keeps the stored model.
    if (!req->provider.empty() && req->provider != next.Resolved().provider) {
      // Another provider's model and base URL mean nothing for this one.
      next.provider = req->provider;
      next.model.clear();
      next.base_url.clear();
    }
    // Comes after the clearing above, so a model sent along with a new provider is kept.
    if (!req->model.empty()) next.model = req->model;
    next.enabled = req->enabled;
    // Turning off alone skips the check, so stored settings that would fail it can still be
    // switched off. Naming a provider or model is checked even with enabled false.
    if (next.enabled || !req->provider.empty() || !req->model.empty()) {
      if (auto checked = next.Check(); !checked.ok()) {
        return WriteError(w, 400, checked.error().text());
      }
    }
    cfg->online = next;
    if (!cfg->Save().ok()) return WriteError(w, 500, kNotSaved);
    // Reached only after a successful save, so the copy in memory never takes on a change that the
    // file refused.
    online_ = next;
  }
  WriteJSON(w, OnlineState());
}

}  // namespace brm::server
