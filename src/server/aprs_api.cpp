// The APRS page and its endpoints, with the satellite passes worked out
// from the orbit data kept in the APRS hub's folder.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aprs/errors.h"
#include "aprs/hub.h"
#include "aprs/records.h"
#include "base/json.h"
#include "base/strings.h"
#include "satpass/errors.h"
#include "satpass/store.h"
#include "server/messaging.h"
#include "server/request_fields.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Lane;
using httpserver::Request;
using httpserver::ResponseWriter;

// The longest message text, in bytes.
constexpr int kAprsMaxText = 67;
// The address offered for a TNC on this computer.
constexpr char kDefaultTNC[] = "127.0.0.1:8001";

std::string ShortNumber(double v) { return FormatFloat(v, 'f', -1); }

// The hub's status as the page template reads it ("Status_State", ...).
Data StatusData(const aprs::Status& st) {
  const std::string state(aprs::LinkStateName(st.state));
  // Without a position Lat and Lon are empty texts and not 0, which would read as a real
  // coordinate.
  Data d{
      {"State", state},
      {"Device", st.device},
      {"Error", st.error},
      {"Scanning", st.scanning},
      {"TCPHost", st.tcp_host},
      {"MaxAgeMin", st.max_age_min},
      {"HasPosition", st.position.has_value()},
      {"Lat", st.position ? ShortNumber(st.position->lat) : ""},
      {"Lon", st.position ? ShortNumber(st.position->lon) : ""},
      {"Disconnected", st.state == aprs::LinkState::kDisconnected},
      {"Policy", st.tx.policy},
      {"Open", st.tx.open},
      {"Callsign", st.tx.callsign},
      {"SSID", st.tx.ssid},
      {"Confirmed", st.tx.confirmed},
  };
  // There is no default case: a state added to LinkState needs its wording here, or the page gets
  // no StateText for it.
  switch (st.state) {
    case aprs::LinkState::kConnected:
      d.Set("StateText", "Connected");
      break;
    case aprs::LinkState::kConnecting:
      d.Set("StateText", "Connecting…");
      break;
    case aprs::LinkState::kDisconnected:
      d.Set("StateText", "No TNC connected");
      break;
  }
  return d;
}

// Starting from an empty array makes a hub without stations answer [] and not null, so a reader
// can loop over the list unchecked.
json::Value StationList(const std::vector<aprs::Station>& stations) {
  json::Value list = json::Value::array();
  for (const aprs::Station& s : stations) list.push_back(aprs::ToJson(s));
  return list;
}

// Keeps the order in which the hub gives the messages, and gives [] when there are none.
json::Value MessageList(const std::vector<aprs::Message>& messages) {
  json::Value list = json::Value::array();
  for (const aprs::Message& m : messages) list.push_back(aprs::ToJson(m));
  return list;
}

// The satellite store of one request, on the hub's folder with the wall
// clock.
satpass::Store SatStore(const aprs::Hub& hub) {
  // Stores made on the same folder see each other's changes: State reads the file again at each
  // call, and the record's lock goes by path, not by Store object.
  return satpass::Store{.dir = hub.Dir(), .now = nullptr};
}

}  // namespace

// The doubled braces give an object, not an array: a list made only of pairs that begin with a
// string is taken as keys and values.
void WriteOK(ResponseWriter& w) { WriteJSON(w, json::Value{{"ok", true}}); }

// Gives the hub's and the satellite store's errors one mapping to HTTP statuses, with the error's
// own text as the body. An error that none of the branches knows, such as a failed write, stays at
// 502, so a new kind of refusal needs a branch here to be told apart from a failure.
void AprsError(ResponseWriter& w, const Error& err) {
  int status = 502;
  if (err.Is(aprs::ErrNoCallsign) || err.Is(aprs::ErrTXPolicy)) {
    // 403: sending is closed, either for want of a callsign or by the policy of this installation.
    status = 403;
  } else if (aprs::IsInputError(err) || err.Is(aprs::ErrNoPosition) ||
             satpass::IsInputError(err) || err.Is(satpass::ErrNoPosition) ||
             err.Is(satpass::ErrNoTLE)) {
    // 400: the user has to correct or first supply something, be it a field, the own position or
    // an orbit.
    status = 400;
  } else if (err.Is(aprs::ErrNoTNC)) {
    // 409: the request itself is good and can succeed unchanged once a TNC is connected.
    status = 409;
  }
  httpserver::WriteError(w, status, err.text());
}

// For endpoints whose success has nothing to tell beyond having worked.
void AprsReply(ResponseWriter& w, const Result<void>& result) {
  if (!result.ok()) return AprsError(w, result.error());
  WriteOK(w);
}

// Call this only when the application has an APRS hub, since the handlers use it without a null
// check. Each handler holds its own reference to the hub, but the Server is captured by reference
// and must outlive the mux's last request.
void AprsRoutes(httpserver::Mux& mux, Server& srv) {
  const std::shared_ptr<aprs::Hub> hub = srv.app().aprs;
  // Fixed when the routes are made: an empty host name means the standalone desktop program.
  const bool desktop = srv.app().host.empty();

  // Starts an orbit-data update in the background when one is due and none
  // runs in this process; the caller never waits for it.
  auto maybe_update_orbits = [&srv, hub] {
    // Whether an update is due is read from the record on the caller's thread; only the fetching
    // runs on the runner's task. The returned bool is dropped because the caller answers the same
    // either way, and no on_done is given because the outcome is read later from the record.
    srv.orbit_updates().StartIfDue(SatStore(*hub), srv.orbit_client_maker());
  };

  mux.Handle(
      "GET /aprs",
      [&srv, hub, desktop](ResponseWriter& w, Request&) {
        // Showing the page brings back the saved TNC; the link dials on a
        // task of its own, so this never waits for the network.
        (void)hub->Reconnect();
        // The status is taken after Reconnect, so the page shows whatever state that call has
        // already brought about.
        srv.Render(w, "aprs.html",
                   Data{{"Title", "APRS"},
                        {"Page", "aprs"},
                        {"Status", StatusData(hub->Status())},
                        {"Desktop", desktop},
                        {"DefaultHost", kDefaultTNC},
                        {"MaxText", kAprsMaxText}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/aprs",
      [hub](ResponseWriter& w, Request&) {
        WriteJSON(w, aprs::ToJson(hub->Status()));
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/aprs/stations",
      [hub](ResponseWriter& w, Request&) {
        WriteJSON(w, json::Value{{"stations", StationList(hub->Stations())}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/aprs/stations.geojson",
      [hub](ResponseWriter& w, Request&) {
        const json::Value collection = hub->GeoJSON();
        // Set by hand because this answer has a media type of its own. The headers must stand
        // before the first Write, and no-store keeps a browser from drawing old stations out of
        // its cache.
        w.headers().Set("Content-Type", "application/geo+json");
        w.headers().Set("Cache-Control", "no-store");
        (void)w.Write(json::Dump(collection) + "\n");
      },
      Lane::kQuick);
  mux.Handle(
      "DELETE /api/aprs/stations",
      [hub](ResponseWriter& w, Request&) {
        hub->ClearStations();
        WriteOK(w);
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/aprs/messages",
      [hub](ResponseWriter& w, Request&) {
        WriteJSON(w, json::Value{{"messages", MessageList(hub->Messages())}});
      },
      Lane::kQuick);
  mux.Handle("POST /api/aprs/messages", [hub](ResponseWriter& w, Request& r) {
    std::string to, text;
    // When ReadAprs returns false the request has already been answered, so a handler must return
    // without writing anything more.
    if (!ReadAprs(w, r, Fields().Add("to", &to).Add("text", &text))) return;
    Result<aprs::Message> m = hub->Send(to, text);
    if (!m.ok()) return AprsError(w, m.error());
    // Success means queued, not transmitted; the id in the answer is what the DELETE endpoint
    // takes to cancel the message.
    WriteJSON(w, aprs::ToJson(*m));
  });
  mux.Handle("DELETE /api/aprs/messages/{id}",
             [hub](ResponseWriter& w, Request& r) {
               if (!hub->Cancel(r.PathValue("id"))) {
                 // The same status and text as for a path that does not exist.
                 return httpserver::WriteError(w, 404, "404 page not found");
               }
               WriteOK(w);
             });
  mux.Handle("POST /api/aprs/scan", [hub](ResponseWriter& w, Request& r) {
    bool on = false;
    if (!ReadAprs(w, r, Fields().Add("on", &on))) return;
    AprsReply(w, hub->Scan(on));
  });
  mux.Handle("POST /api/aprs/connect", [hub](ResponseWriter& w, Request& r) {
    std::string id;
    if (!ReadAprs(w, r, Fields().Add("id", &id))) return;
    AprsReply(w, hub->Connect(id));
  });
  mux.Handle("POST /api/aprs/disconnect", [hub](ResponseWriter& w, Request&) {
    AprsReply(w, hub->Disconnect());
  });
  mux.Handle("POST /api/aprs/settings",
             [hub, desktop](ResponseWriter& w, Request& r) {
               // The change begins with no field set, so the hub can tell what the request left
               // out: a lat without a lon is refused.
               aprs::SettingsChange c;
               Fields f;
               // Add takes the address of each target and ReadAprs writes through it, so c has to
               // outlive f.
               f.Add("lat", &c.lat)
                   .Add("lon", &c.lon)
                   .Add("clear_position", &c.clear_position)
                   .Add("max_age_min", &c.max_age_min)
                   .Add("path", &c.path)
                   .Add("sat_mode", &c.sat_mode)
                   .Add("beacon_min", &c.beacon_min)
                   .Add("tcp_host", &c.tcp_host);
               if (!ReadAprs(w, r, f)) return;
               // Inside a phone application the TNC is the host's radio link; a
               // TCP TNC is only ever set on the desktop.
               if (c.tcp_host && !desktop) {
                 // An empty tcp_host is refused as well: what counts is that the field was sent,
                 // not its text.
                 return httpserver::WriteError(
                     w, 400, "A TCP TNC is set in the desktop app.");
               }
               AprsReply(w, hub->ChangeSettings(c));
             });
  mux.Handle("POST /api/aprs/gate", [hub](ResponseWriter& w, Request& r) {
    std::string callsign;
    int64_t ssid = 0;
    bool licensed = false;
    Fields f;
    f.Add("callsign", &callsign).Add("ssid", &ssid).Add("licensed", &licensed);
    if (!ReadAprs(w, r, f)) return;
    if (Result<void> set = hub->SetGate(callsign, ssid, licensed); !set.ok()) {
      return AprsError(w, set.error());
    }
    // Read back from the hub, not echoed from the request, so the answer also tells whether the
    // gate is now open.
    WriteJSON(w, aprs::ToJson(hub->Status().tx));
  });
  mux.Handle("POST /api/aprs/beacon", [hub](ResponseWriter& w, Request&) {
    AprsReply(w, hub->Beacon());
  });

  mux.Handle("GET /api/aprs/satellites", [hub](ResponseWriter& w, Request&) {
    const satpass::Store store = SatStore(*hub);
    Result<std::vector<satpass::SatInfo>> sats = store.Satellites();
    if (!sats.ok()) return AprsError(w, sats.error());
    // The record goes along so that the page can show the last success or error. A record that
    // cannot be read counts as a fresh one and does not fail the request.
    WriteJSON(w, json::Value{{"satellites", satpass::ToJson(*sats)},
                             {"update", store.State().ToJson()}});
  });
  mux.Handle("POST /api/aprs/satellites", [hub](ResponseWriter& w, Request& r) {
    std::string tle;
    if (!ReadAprs(w, r, Fields().Add("tle", &tle))) return;
    // A pasted orbit goes through the same SetTLEs as a fetched one, and the answer lists what it
    // returns.
    Result<std::vector<satpass::SatInfo>> sats = SatStore(*hub).SetTLEs(tle);
    if (!sats.ok()) return AprsError(w, sats.error());
    WriteJSON(w, json::Value{{"satellites", satpass::ToJson(*sats)}});
  });
  mux.Handle("POST /api/aprs/satellites/auto",
             [hub, maybe_update_orbits](ResponseWriter& w, Request& r) {
               bool on = false;
               if (!ReadAprs(w, r, Fields().Add("on", &on))) return;
               const satpass::Store store = SatStore(*hub);
               // The switch has to be saved before an update is asked for, because UpdateDue reads
               // it from the record. Switching off also clears last_error and with it the one-hour
               // wait: after a failure at 10:00, off and on again at 10:05 tries at once, unless
               // the last success is under 24 hours old.
               if (Result<void> set = store.SetAuto(on); !set.ok()) {
                 return AprsError(w, set.error());
               }
               // The answer is the record as it stands before the update
               // that this switch may start; the page reads the outcome
               // later.
               const satpass::UpdateState before = store.State();
               // Called after switching off too; UpdateDue is then false and nothing starts.
               maybe_update_orbits();
               WriteJSON(w, before.ToJson());
             });
  mux.Handle("GET /api/aprs/passes",
             [hub, maybe_update_orbits](ResponseWriter& w, Request& r) {
               // The search uses the orbit data stored now; an update it
               // starts serves the next request.
               maybe_update_orbits();
               const aprs::OwnPosition pos = hub->Position();
               // pos.set is handed on so that the store itself refuses a missing position, which
               // AprsError turns into 400.
               Result<satpass::PassList> passes = SatStore(*hub).Passes(
                   r.QueryValue("sat"), pos.set, pos.lat, pos.lon);
               if (!passes.ok()) return AprsError(w, passes.error());
               WriteJSON(w, passes->ToJson());
             });
}

}  // namespace brm::server
