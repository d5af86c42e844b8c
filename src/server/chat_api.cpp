// POST /api/chat: one conversation turn answered as a stream of JSON lines,
// through the host's model, the online model (with the offline fallback)
// or a local chat model.
#include "server/chat_api.h"

#include <memory>
#include <utility>

#include "base/strings.h"
#include "httpserver/request.h"
#include "server/json_body.h"
#include "server/online_api.h"
#include "server/server.h"

namespace brm::server {

namespace {

using httpserver::Request;
using httpserver::ResponseWriter;
using httpserver::WriteError;

constexpr size_t kChatBody = 1 << 20;
// The page text the assistant gets of the page asked about.
constexpr int64_t kPageText = 8000;

// The provider chosen for a request and the first via line's form.
struct Choice {
  std::shared_ptr<assist::Provider> provider;
  // Set for the online model: the fallback is built around it.
  std::shared_ptr<OnlineModel> online;
};

}  // namespace

Result<ChatRequest> ParseChatRequest(std::string_view body) {
  BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(body));
  ChatRequest req;
  if (v.is_null()) return req;
  BRM_RETURN_IF_ERROR(RequireObject(v, "", "chat request"));
  BRM_RETURN_IF_ERROR(ReadText(v, "model", "chatRequest.model", &req.model));
  BRM_RETURN_IF_ERROR(
      ReadBool(v, "library", "chatRequest.library", &req.library));
  BRM_RETURN_IF_ERROR(ReadBool(v, "online", "chatRequest.online", &req.online));
  if (const json::Value* list = Member(v, "messages")) {
    if (!list->is_array()) {
      return json::TypeError(*list, "chatRequest.messages", "list of messages");
    }
    for (const json::Value& m : *list) {
      ollama::Message msg;
      if (!m.is_null()) {
        BRM_RETURN_IF_ERROR(
            RequireObject(m, "chatRequest.messages", "message"));
        BRM_RETURN_IF_ERROR(
            ReadText(m, "role", "chatRequest.messages.role", &msg.role));
        BRM_RETURN_IF_ERROR(ReadText(
            m, "content", "chatRequest.messages.content", &msg.content));
      }
      req.messages.push_back(std::move(msg));
    }
  }
  if (const json::Value* page = Member(v, "page")) {
    BRM_RETURN_IF_ERROR(
        RequireObject(*page, "chatRequest.page", "page reference"));
    PageRef ref;
    BRM_RETURN_IF_ERROR(
        ReadText(*page, "book", "chatRequest.page.book", &ref.book));
    BRM_RETURN_IF_ERROR(
        ReadText(*page, "path", "chatRequest.page.path", &ref.path));
    req.page = std::move(ref);
  }
  return req;
}

Result<void> LineWriter::Line(const json::Value& v) {
  BRM_RETURN_IF_ERROR(w_.Write(json::Dump(v) + "\n"));
  return w_.Flush();
}

Result<void> LineWriter::Via(bool online, std::string_view label) {
  json::Value via = json::Value::object();
  if (online) via["label"] = label;
  via["online"] = online;
  return Line({{"via", std::move(via)}});
}

Result<void> LineWriter::Switch(std::string_view label,
                                std::string_view reason) {
  return Line(
      {{"via", {{"fallback", reason}, {"label", label}, {"online", false}}}});
}

Result<void> LineWriter::Sources(
    const std::optional<std::vector<assist::Source>>& sources) {
  json::Value list = nullptr;
  if (sources) {
    list = json::Value::array();
    for (const assist::Source& s : *sources) list.push_back(assist::ToJSON(s));
  }
  return Line({{"sources", std::move(list)}});
}

Result<void> LineWriter::Token(std::string_view piece) {
  return Line({{"t", piece}});
}

Result<void> LineWriter::Done() { return Line({{"done", true}}); }

Result<void> LineWriter::Fail(std::string_view text) {
  return Line({{"error", text}});
}

Result<library::Result> Server::AskPage(std::string_view book,
                                        std::string_view path) const {
  std::shared_ptr<library::Library> lib = library();
  auto page = lib->Page(book, path, kPageText);
  if (!page.ok()) return Error("that page is not in the library");
  return page;
}

void Server::ApiChat(ResponseWriter& w, Request& r) {
  if (std::string notice = ChatNotice(); !notice.empty()) {
    return WriteError(w, 503, notice);
  }
  if (!r.Header("Content-Type").starts_with("application/json")) {
    return WriteError(w, 415, "JSON body required");
  }
  auto body = r.ReadBody(kChatBody);
  if (!body.ok()) return WriteError(w, 400, "bad request");
  auto req = ParseChatRequest(*body);
  if (!req.ok()) return WriteError(w, 400, "bad request");
  auto messages = assist::CleanMessages(req->messages);
  if (!messages.ok()) return WriteError(w, 400, messages.error().text());

  std::optional<library::Result> page;
  if (req->page) {
    auto found = AskPage(req->page->book, req->page->path);
    if (!found.ok()) return WriteError(w, 400, found.error().text());
    page = std::move(found).value();
  }
  // The library the whole answer works with, whatever swaps happen
  // meanwhile.
  std::shared_ptr<library::Library> lib = library();
  assist::Assistant as = MakeAssistant(*lib);

  Choice choice;
  std::vector<std::shared_ptr<DeviceModel>> devices;
  if (app_.devices) devices = app_.devices();
  if (!devices.empty()) {
    // While the host has chat models only they answer, and never online.
    if (!req->online) {
      for (const std::shared_ptr<DeviceModel>& m : devices) {
        if (m->Model() == req->model) choice.provider = m;
      }
    }
    if (!choice.provider) {
      return WriteError(w, 400,
                        "model " + req->model + " is not on this device");
    }
  } else if (req->online) {
    const config::Online settings = OnlineSettings();
    if (settings.enabled) {
      auto made = new_online_(settings);
      if (!made.ok()) {
        return WriteError(
            w, 400, "online AI: " + OnlineProblem(settings, made.error()));
      }
      choice.online = std::move(made).value();
    }
    if (!choice.online) {
      return WriteError(w, 400,
                        "online AI is off; turn it on in settings or pick an "
                        "offline model");
    }
    if (choice.online->Model() != req->model) {
      return WriteError(
          w, 400,
          "model " + req->model + " is not the configured online model");
    }
  } else {
    auto usable = as.Usable(r.context(), req->model, "chat");
    if (!usable.ok()) return WriteError(w, 400, usable.error().text());
    choice.provider = as.Local(req->model);
  }

  w.headers().Set("Content-Type", "application/x-ndjson");
  w.headers().Set("Cache-Control", "no-store");
  LineWriter out(w);
  (void)out.Via(choice.online != nullptr,
                choice.online ? choice.online->Label() : "");
  if (choice.online) {
    choice.provider = std::make_shared<Fallback>(
        choice.online,
        [this](const Context& ctx) { return FallbackProvider(ctx); },
        SystemPrompt(true), SystemPrompt(false),
        [&out](std::string_view label, std::string_view reason) {
          (void)out.Switch(label, reason);
        });
  }

  Result<void> answered = as.ChatAbout(
      r.context(), *choice.provider, *messages, req->library,
      page ? &*page : nullptr,
      [&out](const std::optional<std::vector<assist::Source>>& sources) {
        return out.Sources(sources);
      },
      [&out](std::string_view piece) { return out.Token(piece); });
  if (!answered.ok()) {
    (void)out.Fail(answered.error().text());
  } else {
    (void)out.Done();
  }
}

}  // namespace brm::server
