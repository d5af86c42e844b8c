/*
 * Turns the plain row records into the keyed data that the templates read and, for a pack, into
 * JSON too. The two forms of a pack differ: JSON drops empty optional texts, while the page form
 * carries all its keys and adds values worked out from the state and the sizes.
 */
#include "server/pages.h"

#include <sys/stat.h>

#include <utility>

#include "base/strings.h"

namespace brm::server {

Data BookRow::ToData() const {
  return Data{{"ID", id},
              {"Title", title},
              {"Size", size},
              {"Indexed", indexed},
              {"Deletable", deletable}};
}

json::Value PackState::ToJSON() const {
  json::Value v = {{"id", id},
                   {"name", name},
                   {"shelf", shelf},
                   {"size", size},
                   {"have", have}};
  if (!licence.empty()) v["licence"] = licence;
  v["state"] = state;
  if (!error.empty()) v["error"] = error;
  if (!in_app.empty()) v["in_app"] = in_app;
  if (!book.empty()) v["book"] = book;
  v["fits"] = fits;
  return v;
}

Data PackState::ToView() const {
  // Exactly one of Installed, Blocked and Open comes out true. A failed pack of size 100 with 40
  // present that fits gives Need 60 and Open.
  const bool installed = state == "installed";
  return Data{{"ID", id},
              {"Name", name},
              {"Shelf", shelf},
              {"Size", size},
              {"Have", have},
              {"Licence", licence},
              {"State", state},
              {"Error", error},
              {"InApp", in_app},
              {"Book", book},
              {"Fits", fits},
              {"Need", size - have},
              {"Installed", installed},
              {"Blocked", !installed && !fits},
              {"Open", !installed && fits}};
}

Data MapRow::ToData() const {
  return Data{{"Name", name},
              {"Title", title},
              {"KindLabel", kind_label},
              {"Size", size}};
}

Data Starter::ToData() const {
  std::vector<Data> ids;
  // One record per id for a template to loop over; packs a and b also give IDs "a b" and Count 2.
  for (const std::string& p : packs) ids.push_back(Data{{"ID", p}});
  return Data{{"Name", name},
              {"IDs", Join(packs, " ")},
              {"Packs", std::move(ids)},
              {"Count", static_cast<int64_t>(packs.size())},
              {"Size", size}};
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace brm::server
