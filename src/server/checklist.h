// The preparedness checklist: the fixed table of what a household keeps
// ready for a disaster (62 items in three tiers and eight needs, from
// FEMA's disaster supplies checklists), and the user's state of it: the
// household size, the time it must last and the ticked items.
//
// The state lives in checklist.json in the data folder as one compact JSON
// object, {"people": 1..12, "days": 3 or 14, "done": {id: true, ...},
// "updated": RFC 3339 time}, so every browser that reaches the server sees
// the same list. Every state read or written goes through CleanChecklist,
// so a damaged or hand-edited file never reaches a page out of range.
//
// The table is constant; the functions are pure or read one file, and are
// thread-safe. Writers of checklist.json are kept apart by the server's
// checklist lock (server.h).
#ifndef BRM_SERVER_CHECKLIST_H_
#define BRM_SERVER_CHECKLIST_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace brm::server {

// One row of the item table.
struct CheckItem {
  std::string_view id;    // the key of its tick
  std::string_view need;  // one of kCheckNeeds
  std::string_view tier;  // one of kCheckTiers
  std::string_view text;  // what the user reads
  // What the amount scales with: "person-day", "person" or "".
  std::string_view per;
  // The amount per unit as text ("1", "1 pair", "day"), or "".
  std::string_view qty;
  std::string_view source;  // the citation
  double liters = 0;        // litres per unit; 0 when no liquid amount
};

inline constexpr std::array<std::string_view, 3> kCheckTiers = {
    "Critical", "Nice to have", "Luxuries"};
inline constexpr std::array<std::string_view, 8> kCheckNeeds = {
    "Water and food",
    "First aid",
    "Medicine",
    "Sanitation and hygiene",
    "Tools and equipment",
    "Clothes and bedding",
    "Documents and money",
    "Comfort"};

// The national preparedness web site that the water amount comes from.
std::string_view ReadySite();

// The 62 items in page order.
const std::vector<CheckItem>& CheckItems();

// True iff id names an item of the table.
bool IsCheckItem(std::string_view id);

struct ChecklistState {
  int64_t people = 1;
  int64_t days = 3;
  // The ticked items, sorted by id (so JSON lists them in key order).
  std::map<std::string, bool, std::less<>> done;
  Time updated;  // the zero time until the first save

  // {"people", "days", "done", "updated"}, in that order.
  json::Value ToJSON() const;
};

// The state brought into range: people 1 to 12, days 14 or else 3, and
// only ticks of table items that are true.
ChecklistState CleanChecklist(ChecklistState s);

// The state of the file at path, cleaned: people 1, days 3, no ticks and
// the zero time where the file gives nothing usable (missing, unreadable
// or not decodable), so a load never fails.
ChecklistState LoadChecklist(const std::string& path);

// One JSON object as a state, members matched without regard to case and
// unknown members ignored; not cleaned. Fails for text that is not a JSON
// object or a member of the wrong type ("people" and "days" whole numbers,
// "done" an object of true or false, "updated" an RFC 3339 text; null
// counts as absent).
Result<ChecklistState> DecodeChecklist(std::string_view text);

}  // namespace brm::server

#endif  // BRM_SERVER_CHECKLIST_H_
