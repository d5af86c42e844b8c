// The RockBLOCK page and its endpoints: the serial port and the modem, the
// device's own serial, the RockBLOCK contacts, quotes, sends and mailbox
// checks. Every answer comes from the hub; a send or a check only starts
// the hub's background task, so no request waits for a satellite session.
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "rockblock/errors.h"
#include "rockblock/hub.h"
#include "rockblock/records.h"
#include "server/messaging.h"
#include "server/request_fields.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Lane;
using httpserver::Request;
using httpserver::ResponseWriter;

// The longest message: four parts of 258 bytes.
constexpr int kRockblockMaxText = 1032;

// 400 for what the user gave, 409 without a modem, 502 for the rest (a
// port that fails to open, a modem that does not answer, a platform
// without serial ports).
void RockblockError(ResponseWriter& w, const Error& err) {
  int status = 502;
  if (rockblock::IsInputError(err)) {
    status = 400;
  } else if (err.Is(rockblock::ErrNotConnected)) {
    status = 409;
  }
  httpserver::WriteError(w, status, err.text());
}

void RockblockReply(ResponseWriter& w, const Result<void>& result) {
  if (!result.ok()) return RockblockError(w, result.error());
  WriteOK(w);
}

// The hub's status as the page template reads it ("Status_State", ...).
Data StatusData(const rockblock::HubStatus& st) {
  const bool connected = st.state == "connected";
  std::vector<Data> contacts;
  for (const rockblock::Contact& c : st.contacts) {
    contacts.push_back(Data{{"Name", c.name}, {"Serial", c.serial}});
  }
  std::string busy_text;
  if (st.busy == "sending") busy_text = "Sending…";
  if (st.busy == "checking") busy_text = "Checking…";
  return Data{
      {"State", st.state},
      {"Connected", connected},
      {"StateText", connected ? "Connected" : "No RockBLOCK connected"},
      {"Device", st.device},
      {"Error", st.error},
      {"BusyText", busy_text},
      {"OwnSerial", st.own_serial},
      {"Contacts", std::move(contacts)},
      {"Sessions", st.sessions},
      {"BadFrames", st.bad_frames},
  };
}

}  // namespace

void RockblockRoutes(httpserver::Mux& mux, Server& srv) {
  const std::shared_ptr<rockblock::Hub> hub = srv.app().rockblock;

  mux.Handle(
      "GET /rockblock",
      [&srv, hub](ResponseWriter& w, Request&) {
        srv.Render(w, "rockblock.html",
                   Data{{"Title", "RockBLOCK"},
                        {"Page", "rockblock"},
                        {"Status", StatusData(hub->Status())},
                        {"MaxText", kRockblockMaxText}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/rockblock",
      [hub](ResponseWriter& w, Request&) {
        WriteJSON(w, rockblock::HubStatusJson(hub->Status()));
      },
      Lane::kQuick);
  mux.Handle("GET /api/rockblock/ports", [hub](ResponseWriter& w, Request&) {
    Result<std::vector<std::string>> ports = hub->Ports();
    if (!ports.ok()) return RockblockError(w, ports.error());
    WriteJSON(w, json::Value{{"ports", json::Value(*ports)}});
  });
  mux.Handle("POST /api/rockblock/connect",
             [hub](ResponseWriter& w, Request& r) {
               std::string device;
               if (!ReadAprs(w, r, Fields().Add("device", &device))) return;
               RockblockReply(w, hub->Connect(device));
             });
  mux.Handle("POST /api/rockblock/disconnect",
             [hub](ResponseWriter& w, Request&) {
               hub->Disconnect();
               WriteOK(w);
             });
  mux.Handle("POST /api/rockblock/settings",
             [hub](ResponseWriter& w, Request& r) {
               std::string own_serial;
               if (!ReadAprs(w, r, Fields().Add("own_serial", &own_serial))) {
                 return;
               }
               RockblockReply(w, hub->SetOwnSerial(own_serial));
             });
  mux.Handle("POST /api/rockblock/contacts",
             [hub](ResponseWriter& w, Request& r) {
               std::string name, serial;
               Fields f;
               f.Add("name", &name).Add("serial", &serial);
               if (!ReadAprs(w, r, f)) return;
               RockblockReply(w, hub->SaveContact(name, serial));
             });
  mux.Handle("DELETE /api/rockblock/contacts/{serial}",
             [hub](ResponseWriter& w, Request& r) {
               if (!hub->DeleteContact(r.PathValue("serial"))) {
                 return httpserver::WriteError(w, 404, "404 page not found");
               }
               WriteOK(w);
             });
  mux.Handle("POST /api/rockblock/send", [hub](ResponseWriter& w, Request& r) {
    std::string to, text;
    bool confirm = false;
    Fields f;
    f.Add("to", &to).Add("text", &text).Add("confirm", &confirm);
    if (!ReadAprs(w, r, f)) return;
    // The quote needs no modem; only a confirmed send does.
    Result<rockblock::Quote> quote = hub->Quote(to, text);
    if (!quote.ok()) return RockblockError(w, quote.error());
    json::Value answer{{"quote", rockblock::QuoteJson(*quote)}};
    if (confirm) {
      Result<rockblock::Msg> sent = hub->Send(to, text);
      if (!sent.ok()) return RockblockError(w, sent.error());
      answer["message"] = rockblock::MsgJson(*sent);
    }
    WriteJSON(w, answer);
  });
  mux.Handle("POST /api/rockblock/check", [hub](ResponseWriter& w, Request&) {
    RockblockReply(w, hub->Check());
  });
  mux.Handle(
      "GET /api/rockblock/messages",
      [hub](ResponseWriter& w, Request&) {
        json::Value list = json::Value::array();
        for (const rockblock::Msg& m : hub->Messages()) {
          list.push_back(rockblock::MsgJson(m));
        }
        WriteJSON(w, json::Value{{"messages", std::move(list)}});
      },
      Lane::kQuick);
}

}  // namespace brm::server
