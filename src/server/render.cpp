// The two ways every handler answers: pages (Render) and data (WriteJSON).
#include "base/log.h"
#include "server/server.h"

namespace brm::server {

namespace {

// The host options as the templates see them ("App_NativeNav"): the texts
// and switches; the functions and stores stay with the handlers.
Data AppData(const App& app) {
  return Data{
      {"Host", app.host},
      {"ChatNotice", app.chat_notice},
      {"AddBooks", app.add_books},
      {"ImportURL", app.import_url},
      {"NativeNav", app.native_nav},
      {"ModelDir", app.model_dir},
  };
}

}  // namespace

void Server::Render(httpserver::ResponseWriter& w, std::string_view name,
                    Data data, int status) const {
  data.Set("LAN", cfg_.LANMode());
  data.Set("InApp", !app_.host.empty());
  data.Set("Device", app_.host.empty() ? "computer" : "device");
  data.Set("App", AppData(app_));
  data.Set("AIReady", ChatNotice().empty());
  if (!data.Has("Page")) data.Set("Page", "");
  std::string page;
  if (auto r = tmpl_->Execute(name, data, &page); !r.ok()) {
    Logf("render %s: %v", name, r.error());
    return httpserver::WriteError(w, 500, "internal error");
  }
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(page);
}

void WriteJSON(httpserver::ResponseWriter& w, const json::Value& value) {
  w.headers().Set("Cache-Control", "no-store");
  (void)httpserver::WriteJSON(w, json::Dump(value) + "\n");
}

}  // namespace brm::server
