// The mesh radio's pages (/messages and one page per conversation) and
// their endpoints under /api/mesh. Every answer comes from the hub; the
// handlers add only their input checks and status codes.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "mesh/hub.h"
#include "mesh/records.h"
#include "server/messaging.h"
#include "server/request_fields.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Lane;
using httpserver::Request;
using httpserver::ResponseWriter;

// The longest text the conversation page's field takes.
constexpr int kMeshMaxText = 160;

// A failed scan, connect or disconnect is the link's failure: 502.
void MeshReply(ResponseWriter& w, const Result<void>& result) {
  if (!result.ok()) {
    return httpserver::WriteError(w, 502, result.error().text());
  }
  WriteOK(w);
}

// The time of a bubble as the server draws it: "Dec 9 14:05" in the
// computer's own zone (English month abbreviation, the day without a
// leading zero, 24-hour time).
std::string BubbleTime(const Time& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = static_cast<std::time_t>(t.Unix());
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return std::string(kMonths[tm.tm_mon]) + " " + std::to_string(tm.tm_mday) +
         " " + clock;
}

Data StateData(const mesh::State& st) {
  return Data{{"Connected", st.connected},
              {"Connecting", st.connecting},
              {"Scanning", st.scanning},
              {"Error", st.error},
              {"SelfName", st.self ? st.self->name : ""},
              {"Device", st.device}};
}

// A conversation row's sub-line as the server draws it.
std::string SubLine(const mesh::Conversation& c) {
  if (!c.last.empty()) return c.last;
  return c.channel ? "Channel" : "Contact";
}

std::vector<Data> ConvRows(const std::vector<mesh::Conversation>& convs) {
  std::vector<Data> rows;
  for (const mesh::Conversation& c : convs) {
    rows.push_back(Data{{"Id", c.id},
                        {"Name", c.name},
                        {"Channel", c.channel},
                        {"Sub", SubLine(c)},
                        {"Unread", c.unread},
                        {"HasUnread", c.unread > 0}});
  }
  return rows;
}

std::vector<Data> BubbleRows(const std::vector<mesh::Message>& messages) {
  std::vector<Data> rows;
  for (const mesh::Message& m : messages) {
    std::string meta = BubbleTime(m.time);
    if (m.out) meta += " · " + m.status;
    rows.push_back(Data{{"Out", m.out},
                        {"From", m.out ? "" : m.from},
                        {"Text", m.text},
                        {"Meta", meta}});
  }
  return rows;
}

json::Value ConversationList(const std::vector<mesh::Conversation>& convs) {
  json::Value list = json::Value::array();
  for (const mesh::Conversation& c : convs) {
    list.push_back(mesh::ConversationJson(c));
  }
  return list;
}

}  // namespace

void MeshRoutes(httpserver::Mux& mux, Server& srv) {
  const std::shared_ptr<mesh::Hub> hub = srv.app().mesh;

  mux.Handle(
      "GET /messages",
      [&srv, hub](ResponseWriter& w, Request&) {
        // Showing the page brings back the remembered radio; the link
        // connects on its own task and reports back.
        (void)hub->Reconnect();
        srv.Render(w, "messages.html",
                   Data{{"Title", "Messages"},
                        {"Page", "messages"},
                        {"State", StateData(hub->State())},
                        {"Convs", ConvRows(hub->Conversations())}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /messages/{conv}",
      [&srv, hub](ResponseWriter& w, Request& r) {
        const std::string id = r.PathValue("conv");
        const std::vector<mesh::Conversation> convs = hub->Conversations();
        const mesh::Conversation* conv = nullptr;
        for (const mesh::Conversation& c : convs) {
          if (c.id == id) {
            conv = &c;
            break;
          }
        }
        if (conv == nullptr) {
          return httpserver::WriteError(w, 404, "404 page not found");
        }
        // Reading the messages marks the conversation read before the page
        // is drawn.
        const std::vector<mesh::Message> messages = hub->Messages(id);
        srv.Render(w, "conversation.html",
                   Data{{"Title", conv->name},
                        {"Page", "messages"},
                        {"Conv", Data{{"Id", conv->id},
                                      {"Name", conv->name},
                                      {"Channel", conv->channel}}},
                        {"Messages", BubbleRows(messages)},
                        {"State", StateData(hub->State())},
                        {"MaxText", kMeshMaxText}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/mesh",
      [hub](ResponseWriter& w, Request&) {
        WriteJSON(w, json::Value{{"conversations",
                                  ConversationList(hub->Conversations())},
                                 {"state", mesh::StateJson(hub->State())}});
      },
      Lane::kQuick);
  mux.Handle(
      "GET /api/mesh/messages",
      [hub](ResponseWriter& w, Request& r) {
        const std::string conv = r.QueryValue("conv");
        if (conv.empty()) {
          return httpserver::WriteError(w, 400, "no conversation");
        }
        json::Value list = json::Value::array();
        for (const mesh::Message& m : hub->Messages(conv)) {
          list.push_back(mesh::MessageJson(m));
        }
        WriteJSON(w, json::Value{{"messages", std::move(list)},
                                 {"state", mesh::StateJson(hub->State())}});
      },
      Lane::kQuick);
  mux.Handle("POST /api/mesh/scan", [hub](ResponseWriter& w, Request& r) {
    bool on = false;
    if (!ReadMeshJSON(w, r, Fields().Add("on", &on))) return;
    MeshReply(w, hub->Scan(on));
  });
  mux.Handle("POST /api/mesh/connect", [hub](ResponseWriter& w, Request& r) {
    std::string id;
    if (!ReadMeshJSON(w, r, Fields().Add("id", &id))) return;
    if (id.empty()) return httpserver::WriteError(w, 400, "no device");
    MeshReply(w, hub->Connect(id));
  });
  mux.Handle("POST /api/mesh/disconnect", [hub](ResponseWriter& w, Request&) {
    MeshReply(w, hub->Disconnect());
  });
  // A send waits for the radio's reply to the text, not on the quick lane.
  mux.Handle("POST /api/mesh/send", [hub](ResponseWriter& w, Request& r) {
    std::string conv, text;
    if (!ReadMeshJSON(w, r, Fields().Add("conv", &conv).Add("text", &text))) {
      return;
    }
    Result<mesh::Message> sent = hub->Send(conv, TrimSpace(text));
    if (!sent.ok()) {
      const int status = sent.error().Is(mesh::ErrNoRadio) ? 409 : 400;
      return httpserver::WriteError(w, status, sent.error().text());
    }
    WriteJSON(w, mesh::MessageJson(*sent));
  });
}

}  // namespace brm::server
