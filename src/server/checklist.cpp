// GET /checklist, the checklist page; GET and PUT /api/checklist, its state
// in checklist.json.
#include "server/checklist.h"

#include "base/files.h"
#include "base/path.h"
#include "base/strings.h"
#include "server/server.h"

namespace brm::server {

namespace {

constexpr size_t kChecklistBodyBytes = 16384;

std::string ChecklistFile(const config::Config& cfg) {
  return JoinPath({cfg.data, "checklist.json"});
}

std::string FormatLiters(double l) {
  return l == 0 ? "0" : FormatFloat(l, 'g', -1);
}

// The table as the page shows it: per tier, the needs that have items of
// that tier, each with its items in table order.
std::vector<Data> TierData() {
  std::vector<Data> tiers;
  for (std::string_view tier : kCheckTiers) {
    std::vector<Data> needs;
    int64_t count = 0;
    for (std::string_view need : kCheckNeeds) {
      std::vector<Data> items;
      for (const CheckItem& i : CheckItems()) {
        if (i.tier != tier || i.need != need) continue;
        items.push_back(Data{{"ID", i.id},
                             {"Text", i.text},
                             {"Per", i.per},
                             {"Qty", i.qty},
                             {"Liters", FormatLiters(i.liters)}});
      }
      if (items.empty()) continue;
      count += static_cast<int64_t>(items.size());
      needs.push_back(Data{{"Need", need}, {"Items", std::move(items)}});
    }
    // "Nice to have" is "nice-to-have" in element ids.
    const std::string key = ReplaceAll(AsciiLower(tier), " ", "-");
    tiers.push_back(Data{{"Tier", tier},
                         {"Key", key},
                         {"Count", count},
                         {"Needs", std::move(needs)}});
  }
  return tiers;
}

}  // namespace

void Server::ChecklistPage(httpserver::ResponseWriter& w,
                           httpserver::Request& /*r*/) {
  std::vector<Data> needs;
  for (std::string_view n : kCheckNeeds) needs.push_back(Data{{"Need", n}});
  Render(w, "checklist.html",
         Data{{"Title", "Prepper checklist"},
              {"Page", "checklist"},
              {"Tiers", TierData()},
              {"Needs", std::move(needs)}});
}

void Server::ApiChecklist(httpserver::ResponseWriter& w,
                          httpserver::Request& /*r*/) {
  MutexLock lock(&checklist_mu_);
  WriteJSON(w, LoadChecklist(ChecklistFile(cfg_)).ToJSON());
}

void Server::ApiSetChecklist(httpserver::ResponseWriter& w,
                             httpserver::Request& r) {
  auto body = r.ReadBody(kChecklistBodyBytes);
  if (!body.ok()) return httpserver::WriteError(w, 413, "bad checklist");
  auto state = DecodeChecklist(*body);
  if (!state.ok()) return httpserver::WriteError(w, 400, "bad checklist");
  ChecklistState s = CleanChecklist(std::move(state).value());
  s.updated = Time::Now();
  const std::string text = json::Dump(s.ToJSON());

  MutexLock lock(&checklist_mu_);
  // checklist.json sits in the data folder itself, which is never made
  // here.
  if (auto saved = WriteFileAtomic(ChecklistFile(cfg_), text,
                                   {.mode = 0600, .dir_mode = 0});
      !saved.ok()) {
    return httpserver::WriteError(w, 500, "could not save");
  }
  WriteJSON(w, s.ToJSON());
}

}  // namespace brm::server
