// GET /: the home page: the search box, the welcome and download offer on
// the first run, "Continue reading", the field guide as tiles and the
// user's own books.
#include <array>
#include <map>

#include "base/log.h"
#include "embedded/server_static.h"
#include "fieldguide/fieldguide.h"
#include "server/server.h"

namespace brm::server {

namespace {

// The book id of the field-guide archive.
constexpr char kGuideID[] = "brindlemarsh-field-guide";

// The catalogue packs offered under "Bigger books", in this order.
constexpr std::array<std::string_view, 3> kHomeOffers = {
    "wikipedia-en-medicine", "wikipedia-en-simple-mini", "wikipedia-en-mini"};

}  // namespace

std::vector<GuideTopic> Server::GuideTopics() const {
  std::shared_ptr<const library::Book> book = library()->Book(kGuideID);
  if (book == nullptr) return {};
  auto pages = fieldguide::Pages();
  if (!pages.ok()) return {};
  std::vector<GuideTopic> topics;
  for (const fieldguide::Page& p : *pages) {
    char first = p.title.empty() ? '?' : p.title[0];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 32);
    topics.push_back(GuideTopic{
        .title = p.title,
        .summary = p.summary,
        .url = "/content/" + book->id + "/" + p.path,
        .glyph = std::string(1, first),
        .group = std::string(GuideGroup(p.path)),
        .icon = TrustedHTML{std::string(TopicIcon(p.path))},
    });
  }
  return topics;
}

void Server::Home(httpserver::ResponseWriter& w, httpserver::Request& /*r*/) {
  std::vector<Data> books;
  for (const BookRow& b : InstalledBooks()) {
    if (b.deletable) books.push_back(b.ToData());
  }
  const bool first_run = books.empty();

  std::vector<GuideTopic> topics = GuideTopics();
  topics.push_back(ChecklistTopic());

  const int64_t free = FreeSpace();
  const bool offline = app_.network && app_.network().offline;

  std::map<std::string, PackState, std::less<>> states;
  for (PackState& s : PackStates()) states.emplace(s.id, std::move(s));

  Data offer{{"Used", UsedSpace()},
             {"Free", free},
             {"Offline", offline},
             {"FreeKnown", free >= 0}};
  bool show_offer = false;
  // Without pack states (no download manager) nothing can be offered.
  if (std::optional<Starter> starter = StarterData();
      starter && !states.empty()) {
    for (const std::string& id : starter->packs) {
      auto s = states.find(id);
      if (s == states.end() || s->second.state != "installed") {
        offer.Set("Starter", starter->ToData());
        offer.Set("HasStarter", true);
        show_offer = true;
        break;
      }
    }
  }
  std::vector<Data> offers;
  for (std::string_view id : kHomeOffers) {
    auto s = states.find(id);
    if (!cat_.Pack(id) || s == states.end()) continue;
    offers.push_back(s->second.ToView());
    if (s->second.state != "installed") show_offer = true;
  }
  offer.Set("HasOffer", !offers.empty());
  offer.Set("Offer", std::move(offers));

  std::vector<Data> groups = GroupsData(GroupTopics(topics));
  Data data = offer;
  data.Set("Title", "Home");
  data.Set("Page", "home");
  data.Set("Q", "");
  data.Set("Books", std::move(books));
  data.Set("HasGroups", !groups.empty());
  data.Set("Groups", std::move(groups));
  data.Set("FirstRun", first_run);
  data.Set("ShowOffer", show_offer);
  data.Set("Welcome", first_run && show_offer);
  data.Set("GetBooks", !first_run && show_offer);
  // The library page's script drives the offer's buttons; it is loaded only
  // where it is built in.
  data.Set("LibraryScript",
           show_offer && static_files::Files().Exists("library.js"));
  if (show_offer) {
    // The offer block is one template, made apart so that it can stand in
    // either of its two places with its own lists.
    offer.Set("Device", app_.host.empty() ? "computer" : "device");
    std::string html;
    if (auto ok = tmpl_->Execute("homeoffer", offer, &html); !ok.ok()) {
      Logf("render %s: %v", "homeoffer", ok.error());
      return httpserver::WriteError(w, 500, "internal error");
    }
    data.Set("OfferHTML", TrustedHTML{std::move(html)});
  }
  Render(w, "home.html", std::move(data));
}

}  // namespace brm::server
