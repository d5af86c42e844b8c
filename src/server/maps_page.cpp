// The map routes: the maps page, the style, tiles, glyphs and sprites, and
// the map offers of a phone host.
#include "embedded/server_mapassets.h"
#include "server/map_style.h"
#include "server/maps.h"
#include "server/server.h"
#include "server/tiles.h"

namespace brm::server {

namespace {

using httpserver::Lane;
using httpserver::Request;
using httpserver::ResponseWriter;

// The maps page's own policy: the map library runs its worker from a
// module script of this server and draws sprites and tiles through blob
// images.
constexpr char kMapCSP[] =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src "
    "'self'; img-src 'self' data: blob:; connect-src 'self'; form-action "
    "'self'; frame-ancestors 'none'; base-uri 'none'; object-src 'none'";

// In a phone host the pages come under the host's own scheme, where the
// map's worker can only start from a blob of its script.
const std::string& AppMapCSP() {
  static const std::string csp = [] {
    std::string s = kMapCSP;
    const std::string from = "worker-src 'self';";
    s.replace(s.find(from), from.size(), "worker-src 'self' blob:;");
    return s;
  }();
  return csp;
}

constexpr char kNotFound[] = "404 page not found";

// The map the page shows: the one named by m when it can be shown, else
// (with no m) the first one of the lowest kind order.
const MapInfo* CurrentMap(const std::vector<MapInfo>& maps,
                          const std::string& m) {
  const MapInfo* best = nullptr;
  for (const MapInfo& info : maps) {
    if (!info.problem.empty()) continue;
    if (!m.empty()) {
      if (info.name == m) return &info;
      continue;
    }
    if (best == nullptr || MapKindOrder(info.kind) < MapKindOrder(best->kind)) {
      best = &info;
    }
  }
  return best;
}

void MapsPage(const Server& srv, ResponseWriter& w, Request& r) {
  const std::vector<MapInfo> maps =
      InstalledMaps(srv.cfg().MapDir(), srv.catalog());
  const MapInfo* current = CurrentMap(maps, r.QueryValue("m"));
  const App& app = srv.app();
  w.headers().Set("Content-Security-Policy",
                  app.host.empty() ? kMapCSP : AppMapCSP());
  std::vector<Data> rows;
  for (const MapInfo& m : maps) rows.push_back(m.ToData());
  std::vector<Data> shown;
  if (current != nullptr) {
    Data d = current->ToData();
    d.Set("IsTerrain", current->kind == MapKind::kTerrain);
    d.Set("TerrainCredit",
          current->kind == MapKind::kTerrain || !current->terrain.empty());
    shown.push_back(std::move(d));
  }
  Data data{
      {"Title", "Maps"},
      {"Page", "maps"},
      {"HasMaps", !rows.empty()},
      {"Maps", std::move(rows)},
      {"Current", std::move(shown)},
      {"MapDir", srv.cfg().MapDir()},
      {"Aprs", app.aprs != nullptr},
      {"MapStore", false},
  };
  if (!app.host.empty() && app.map_store != nullptr) {
    const auto offers = static_cast<int64_t>(app.map_store->Offers().size());
    data.Set("MapStore", true);
    data.Set("MapOffers", offers);
    data.Set("HasOffers", offers > 0);
  }
  srv.Render(w, "maps.html", std::move(data));
}

void MapStyleHandler(const Server& srv, ResponseWriter& w, Request& r) {
  const std::string name = r.PathValue("name");
  const std::vector<MapInfo> maps =
      InstalledMaps(srv.cfg().MapDir(), srv.catalog());
  auto map = std::find_if(maps.begin(), maps.end(), [&](const MapInfo& m) {
    return m.name == name && m.problem.empty();
  });
  if (map == maps.end()) return httpserver::WriteError(w, 404, kNotFound);
  auto layers = mapassets::Files().Find("layers.json");
  auto style = MapStyle(*map, maps, layers ? *layers : "");
  if (!style.ok()) {
    return httpserver::WriteError(w, 500, "map style missing");
  }
  WriteJSON(w, *style);
}

void MapTile(const Server& srv, ResponseWriter& w, Request& r) {
  const std::string name = r.PathValue("name");
  auto reader = MapReader(srv.cfg().MapDir(), name);
  if (!reader.ok()) return httpserver::WriteError(w, 404, kNotFound);
  ServeTile(w, r, name, **reader);
}

void ApiDeviceMaps(const Server& srv, ResponseWriter& w, Request&) {
  if (srv.app().map_store == nullptr) {
    return httpserver::WriteError(w, 404, kNotFound);
  }
  json::Value offers = nullptr;
  for (const DeviceOffer& o : srv.app().map_store->Offers()) {
    offers.push_back(o.ToJSON());
  }
  WriteJSON(w, json::Value{{"offers", std::move(offers)}});
}

}  // namespace

void MapRoutes(const Server& srv, httpserver::Mux& mux) {
  auto bind = [&srv](void (*h)(const Server&, ResponseWriter&, Request&)) {
    return [&srv, h](ResponseWriter& w, Request& r) { h(srv, w, r); };
  };
  // Pages, the style and the map data answer from the maps folder's status
  // and archives the cache keeps open, or from memory: quick answers that
  // must never wait behind a chat.
  mux.Handle("GET /maps", bind(MapsPage), Lane::kQuick);
  mux.Handle("GET /maps/{name}/style.json", bind(MapStyleHandler),
             Lane::kQuick);
  mux.Handle("GET /maps/{name}/{z}/{x}/{y}", bind(MapTile), Lane::kQuick);
  mux.Handle(
      "GET /maps/assets/fonts/{stack}/{range}",
      [](ResponseWriter& w, Request& r) {
        ServeGlyphs(w, r, mapassets::Files());
      },
      Lane::kQuick);
  mux.Handle(
      "GET /maps/assets/sprites/{file}",
      [](ResponseWriter& w, Request& r) {
        ServeSprite(w, r, mapassets::Files());
      },
      Lane::kQuick);
  // The host's store may take its time: general work. Starting one of its
  // offers (POST) is registered with the other host offers.
  mux.Handle("GET /api/device-maps", bind(ApiDeviceMaps));
}

}  // namespace brm::server
