// GET /chat: the chat page. The conversation lives only in the page's
// script; the server fills in the library's state, the host's notice, a
// question to ask at once and the page asked about.
#include <array>

#include "base/strings.h"
#include "embedded/server_static.h"
#include "server/server.h"

namespace brm::server {

namespace {

// Offered on an empty chat.
constexpr std::array<const char*, 4> kQuickQuestions = {
    "How do I purify water with bleach?",
    "Which CB channel is for emergencies?",
    "How do I signal a plane for help?",
    "What food can I grow fastest?",
};

}  // namespace

void Server::ChatPage(httpserver::ResponseWriter& w, httpserver::Request& r) {
  std::vector<Data> quick;
  for (const char* q : kQuickQuestions) quick.push_back({{"Text", q}});
  const bool has_books = !library()->Books().empty();
  Data data{
      {"Title", "Ask"},
      {"Page", "chat"},
      {"HasBooks", has_books},
      {"Quick", std::move(quick)},
      {"Notice", ChatNotice()},
      {"Q", std::string(TrimSpace(r.QueryValue("q")))},
      // The model hub's picker script, where it is built in.
      {"HubScript", static_files::Files().Exists("hf.js")},
      {"Support", BRM_SUPPORT_EMAIL},
      {"HasAbout", false},
  };
  if (std::string book = r.QueryValue("book"); !book.empty()) {
    const std::string path = r.QueryValue("path");
    if (auto page = AskPage(book, path); page.ok()) {
      data.Set("About",
               Data{{"Title", page->title}, {"Book", book}, {"Path", path}});
      data.Set("HasAbout", true);
    }
  }
  Render(w, "chat.html", std::move(data));
}

}  // namespace brm::server
