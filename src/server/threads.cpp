// The Messages page: one thread per contact over every link of the message
// store, the contacts, each link's readiness, quotes and sends.
#include <memory>
#include <string>
#include <vector>

#include "aprs/errors.h"
#include "aprs/hub.h"
#include "base/json.h"
#include "msg/errors.h"
#include "msg/records.h"
#include "msg/store.h"
#include "rockblock/errors.h"
#include "rockblock/hub.h"
#include "server/messaging.h"
#include "server/request_fields.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Lane;
using httpserver::Request;
using httpserver::ResponseWriter;

// A sentence about what the user gave, from the store or either hub, is
// 400; a missing modem 409; the rest as for APRS (403 for a closed gate,
// 409 without a TNC, 502 for a link or file failure).
void MessageError(ResponseWriter& w, const Error& err) {
  if (msg::IsInputError(err) || aprs::IsInputError(err) ||
      rockblock::IsInputError(err)) {
    return httpserver::WriteError(w, 400, err.text());
  }
  if (err.Is(rockblock::ErrNotConnected)) {
    return httpserver::WriteError(w, 409, err.text());
  }
  AprsError(w, err);
}

// One link as the page offers it: its limits, whether a message can go
// now, and if not, why and where it is set up.
json::Value LinkJson(const msg::Transport& link, const App& app) {
  const std::string name = link.Name();
  std::string label = name;
  std::string why;
  std::string page;
  if (name == msg::kAPRS) {
    label = "APRS";
    page = "/aprs";
    // A missing hub is read as a default Status, so the checks below need no null test.
    const aprs::Status st = app.aprs ? app.aprs->Status() : aprs::Status{};
    // The gate is tested before the connection, so only one reason is shown at a time: the TNC is
    // mentioned only once the gate is open.
    if (!st.tx.open) {
      why = "Sending locked. Enter your callsign on the APRS page.";
    } else if (st.state != aprs::LinkState::kConnected) {
      why = "No TNC connected.";
    }
  } else if (name == msg::kRockBLOCK) {
    label = "RockBLOCK";
    page = "/rockblock";
    // No hub at all and a hub in any state but "connected" give the same reason.
    if (!app.rockblock || app.rockblock->Status().state != "connected") {
      why = "No RockBLOCK connected.";
    }
  } else if (name == msg::kZOLEO) {
    // Nothing is checked for this link, nor for a name matched by no branch: why stays empty and
    // the link counts as ready. An unmatched name also serves as its own label.
    label = "ZOLEO";
  }
  // ready is derived from why, so a link that is not ready always carries its reason. The keys why
  // and page are left out, not sent empty, when there is nothing to say.
  json::Value v{{"name", name},
                {"label", label},
                {"max_bytes", link.MaxBytes()},
                {"max_parts", link.MaxParts()},
                {"ready", why.empty()}};
  if (!why.empty()) v["why"] = why;
  if (!page.empty()) v["page"] = page;
  return v;
}

json::Value ContactList(const std::vector<msg::Contact>& contacts) {
  // Starts as an array so that no contacts gives [] and not null.
  json::Value list = json::Value::array();
  for (const msg::Contact& c : contacts) list.push_back(msg::ToJson(c));
  return list;
}

}  // namespace

// Registers the page and its API. The store is taken once, here, so it must be set in the app
// before this call and must not be null, as no handler tests it. Handlers share ownership of the
// store but hold srv by reference, so srv must outlive the routes.
void MessagesRoutes(httpserver::Mux& mux, Server& srv) {
  const std::shared_ptr<msg::Store> store = srv.app().messages;

  mux.Handle(
      "GET /threads",
      [&srv](ResponseWriter& w, Request&) {
        srv.Render(w, "threads.html",
                   Data{{"Title", "Messages"}, {"Page", "threads"}});
      },
      Lane::kQuick);
  // Threads polls each link, which reads its hub's memory only.
  mux.Handle(
      "GET /api/messages/threads",
      [store](ResponseWriter& w, Request&) {
        json::Value threads = json::Value::array();
        for (const msg::Thread& t : store->Threads()) {
          threads.push_back(msg::ToJson(t));
        }
        WriteJSON(w, json::Value{{"threads", std::move(threads)},
                                 {"contacts", ContactList(store->Contacts())}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/messages/links",
      [&srv, store](ResponseWriter& w, Request&) {
        json::Value links = json::Value::array();
        for (const std::shared_ptr<msg::Transport>& link : store->Links()) {
          // The app is read on each request, so the readiness is that of the moment.
          links.push_back(LinkJson(*link, srv.app()));
        }
        WriteJSON(w, json::Value{{"links", std::move(links)}});
      },
      Lane::kQuick);
  // One route for two steps: without confirm the answer is only a quote and nothing is sent; with
  // confirm the message goes to the store. A 300-byte text for RockBLOCK, unconfirmed, is answered
  // with its cost and "bytes": 300.
  mux.Handle("POST /api/messages/send", [store](ResponseWriter& w, Request& r) {
    std::string contact, link, text;
    bool confirm = false;
    Fields f;
    f.Add("contact", &contact)
        .Add("link", &link)
        .Add("text", &text)
        .Add("confirm", &confirm);
    // On false the handler writes nothing more, because the request has already had its answer.
    if (!ReadAprs(w, r, f)) return;
    if (confirm) {
      Result<msg::Message> sent = store->Send(contact, link, text);
      if (!sent.ok()) return MessageError(w, sent.error());
      return WriteJSON(w, json::Value{{"message", msg::ToJson(*sent)}});
    }
    Result<std::string> cost = store->Quote(contact, link, text);
    if (!cost.ok()) return MessageError(w, cost.error());
    // bytes is the length of the text in bytes, not characters: a letter that takes two bytes in
    // UTF-8 counts as two.
    WriteJSON(
        w, json::Value{{"quote", {{"cost", *cost}, {"bytes", text.size()}}}});
  });
  // Adds and edits share this route. old names the contact to change; when it is left out it stays
  // empty and c is a new contact.
  mux.Handle("POST /api/messages/contacts",
             [store](ResponseWriter& w, Request& r) {
               std::string old;
               msg::Contact c;
               Fields f;
               f.Add("old", &old)
                   .Add("name", &c.name)
                   .Add("aprs", &c.aprs)
                   .Add("rockblock", &c.rockblock)
                   .Add("zoleo", &c.zoleo);
               if (!ReadAprs(w, r, f)) return;
               Result<void> saved = store->EditContact(old, c);
               if (!saved.ok()) return MessageError(w, saved.error());
               WriteOK(w);
             });
  mux.Handle("DELETE /api/messages/contacts/{name}",
             [store](ResponseWriter& w, Request& r) {
               // The result tells two failures apart: a name that matched no contact is 404, while
               // a contact that was found but whose change could not be saved is 500 with the
               // error's text.
               msg::Deleted d = store->DeleteContact(r.PathValue("name"));
               if (!d.found) {
                 return httpserver::WriteError(w, 404, "404 page not found");
               }
               if (!d.saved.ok()) {
                 return httpserver::WriteError(w, 500, d.saved.error().text());
               }
               WriteOK(w);
             });
}

}  // namespace brm::server
