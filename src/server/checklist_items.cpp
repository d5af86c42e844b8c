/*
 * Holds the checklist table and turns stored or submitted JSON into a state that fits it. The
 * constant rows are expanded once into the list that CheckItems hands out, and the ids in that
 * list decide which ticks CleanChecklist keeps. DecodeChecklist and LoadChecklist share DecodeOver
 * but use its error differently: the first returns it and gives no state, the second ignores it
 * and cleans whatever was decoded. A caller of DecodeChecklist has to run CleanChecklist itself
 * before it stores or shows the result.
 */
#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "server/checklist.h"

#ifndef BRM_READY_URL
#error "BRM_READY_URL (the national preparedness web site) is set by the build"
#endif

namespace brm::server {

namespace {

// The table's rows as FEMA's lists give them: id, need, tier, text, what
// the amount scales with, and the amount per unit.
struct Row {
  // All six are string views, so two swapped columns in a row still compile. Need comes before
  // tier here, and the same order is used in CheckItem.
  std::string_view id, need, tier, text, per, qty;
};

// The ids are the keys of the ticks in checklist.json: after an id is renamed, CleanChecklist
// drops the ticks saved under the old one. Need and tier must be spelled exactly as in kCheckNeeds
// and kCheckTiers, because the page picks rows by comparing these texts and a row that matches
// none is not shown. Row order is the order within a need on the page.
constexpr Row kRows[] = {
    {"water", "Water and food", "Critical",
     "Water, one gallon per person per day", "person-day", ""},
    {"bleach", "Water and food", "Critical",
     "Household liquid bleach to treat drinking water", "", "1"},
    {"ready-food", "Water and food", "Critical",
     "Ready-to-eat canned meats, fruits and vegetables", "person-day", "day"},
    {"energy-food", "Water and food", "Critical",
     "High-energy foods: peanut butter, jelly, low-sodium crackers, granola "
     "bars, trail mix",
     "person-day", "day"},
    {"special-food", "Water and food", "Critical",
     "Special foods for infants or people on special diets", "", ""},
    {"opener", "Water and food", "Critical", "Manual can opener", "", "1"},
    {"juice", "Water and food", "Nice to have",
     "Canned or boxed juices, milk and soup", "", ""},
    {"cereal", "Water and food", "Nice to have", "Cereals and powdered milk",
     "", ""},
    {"mess-kit", "Water and food", "Nice to have",
     "Mess kits, or paper cups, plates and plastic utensils", "person", "1"},
    {"stove", "Water and food", "Nice to have",
     "Small cooking stove and a can of cooking fuel, used outdoors", "", "1"},
    {"wraps", "Water and food", "Nice to have",
     "Aluminium foil, plastic wrap and resealable plastic bags", "", ""},
    {"treats", "Water and food", "Luxuries",
     "Sugar, salt, pepper, instant coffee, cookies and hard candy", "", ""},
    {"bandages", "First aid", "Critical",
     "Adhesive bandages, sterile dressings and gauze pads, roller gauze, "
     "triangular bandages",
     "", "1 set"},
    {"tape-tools", "First aid", "Critical",
     "Adhesive tape, small scissors, tweezers and safety pins", "", "1 set"},
    {"gloves-clean", "First aid", "Critical",
     "Non-latex gloves, hand sanitiser, antiseptic wipes and antibacterial "
     "ointment",
     "", "1 set"},
    {"cpr", "First aid", "Critical",
     "CPR breathing barrier and a first aid manual", "", "1"},
    {"fa-extra", "First aid", "Nice to have",
     "Cold pack, thermometer, cotton balls, petroleum jelly and tongue "
     "depressors",
     "", "1 set"},
    {"sunscreen", "First aid", "Nice to have", "Sunscreen", "", "1"},
    {"rx", "Medicine", "Critical", "Prescription medicines", "person", ""},
    {"glasses", "Medicine", "Critical", "Extra eyeglasses or contact lenses",
     "person", ""},
    {"pain", "Medicine", "Critical", "Aspirin and non-aspirin pain reliever",
     "", "1"},
    {"stomach", "Medicine", "Nice to have",
     "Anti-diarrhoea medicine, antacid and laxative", "", "1 each"},
    {"vitamins", "Medicine", "Luxuries", "Vitamins", "", ""},
    {"toilet-paper", "Sanitation and hygiene", "Critical", "Toilet paper", "",
     ""},
    {"bags", "Sanitation and hygiene", "Critical",
     "Heavy-duty plastic garbage bags and ties, for sanitation", "", "1 box"},
    {"soap", "Sanitation and hygiene", "Critical",
     "Towelettes, soap and hand sanitiser", "", ""},
    {"teeth", "Sanitation and hygiene", "Critical",
     "Toothpaste and toothbrushes", "person", "1"},
    {"feminine", "Sanitation and hygiene", "Critical", "Feminine supplies", "",
     ""},
    {"bucket", "Sanitation and hygiene", "Nice to have",
     "Medium plastic bucket with a tight lid", "", "1"},
    {"disinfect", "Sanitation and hygiene", "Nice to have",
     "Disinfectant and household chlorine bleach", "", "1"},
    {"shovel-latrine", "Sanitation and hygiene", "Nice to have",
     "Small shovel for digging a latrine", "", "1"},
    {"wash", "Sanitation and hygiene", "Nice to have", "Washcloth and towel",
     "person", "1"},
    {"grooming", "Sanitation and hygiene", "Luxuries",
     "Shampoo, comb, brush, deodorant, razor, shaving cream, lip balm, insect "
     "repellent, mirror",
     "", ""},
    {"radio", "Tools and equipment", "Critical",
     "Battery-powered radio and extra batteries", "", "1"},
    {"noaa", "Tools and equipment", "Critical",
     "NOAA Weather Radio, if your area has it", "", "1"},
    {"torch", "Tools and equipment", "Critical",
     "Flashlight and extra batteries", "person", "1"},
    {"whistle", "Tools and equipment", "Critical", "Whistle", "person", "1"},
    {"matches", "Tools and equipment", "Critical",
     "Matches in a waterproof container", "", "1"},
    {"wrench", "Tools and equipment", "Critical",
     "Shut-off wrench, pliers, shovel and other tools", "", "1 set"},
    {"tape-sheet", "Tools and equipment", "Critical",
     "Duct tape, scissors and plastic sheeting", "", "1"},
    {"extinguisher", "Tools and equipment", "Nice to have",
     "Small ABC-type fire extinguisher", "", "1"},
    {"knife", "Tools and equipment", "Nice to have", "All-purpose knife", "",
     "1"},
    {"flare", "Tools and equipment", "Nice to have", "Signal flare", "", "1"},
    {"compass", "Tools and equipment", "Nice to have", "Compass", "", "1"},
    {"work-gloves", "Tools and equipment", "Nice to have", "Work gloves",
     "person", "1 pair"},
    {"tent", "Tools and equipment", "Nice to have", "Tube tent", "", "1"},
    {"sewing", "Tools and equipment", "Nice to have",
     "Needles and thread; paper, pens and pencils", "", ""},
    {"clock", "Tools and equipment", "Luxuries",
     "Battery-operated travel alarm clock", "", "1"},
    {"clothes", "Clothes and bedding", "Critical",
     "Complete change of clothes and sturdy shoes or boots", "person", "1"},
    {"bedding", "Clothes and bedding", "Critical",
     "Blankets or sleeping bags, and pillows", "person", "1"},
    {"rain", "Clothes and bedding", "Nice to have", "Rain gear, hat and gloves",
     "person", "1"},
    {"socks", "Clothes and bedding", "Nice to have",
     "Extra socks and underwear; thermal underwear", "person", ""},
    {"sunglasses", "Clothes and bedding", "Luxuries", "Sunglasses", "person",
     "1"},
    {"id", "Documents and money", "Critical", "Personal identification",
     "person", ""},
    {"cash", "Documents and money", "Critical",
     "Cash and coins, and credit cards", "", ""},
    {"keys", "Documents and money", "Critical", "Extra house and car keys", "",
     "1 set"},
    {"copies", "Documents and money", "Critical",
     "Copies of birth and marriage certificates, licences, passports, "
     "insurance, wills, deeds, immunization and bank records, in a watertight "
     "container",
     "", "1"},
    {"contacts", "Documents and money", "Critical",
     "Emergency contact list and phone numbers", "", "1"},
    {"area-map", "Documents and money", "Critical",
     "Map of the area, with the phone numbers of places you could go", "", "1"},
    {"games", "Comfort", "Luxuries", "Games, cards and books", "", ""},
    {"toys", "Comfort", "Luxuries", "Toys for children", "", ""},
    {"favourite", "Comfort", "Luxuries", "Favourite foods", "", ""},
};

// One US gallon, the water amount per person and day.
constexpr double kGallonLiters = 3.785;
// The citation of each row but water, which cites ReadySite instead.
constexpr std::string_view kFema = "FEMA Are You Ready?";

// Adds the two columns that Row lacks, source and liters. Both depend only on whether the row is
// the water row.
std::vector<CheckItem> MakeItems() {
  std::vector<CheckItem> items;
  items.reserve(std::size(kRows));
  for (const Row& r : kRows) {
    // The id makes the choice, so renaming "water" in the table alone would give that row the FEMA
    // citation and 0 litres.
    const bool water = r.id == "water";
    // The values are matched to CheckItem's fields by position, so a field added or moved there
    // has to be followed here.
    items.push_back({r.id, r.need, r.tier, r.text, r.per, r.qty,
                     water ? ReadySite() : kFema, water ? kGallonLiters : 0});
  }
  return items;
}

}  // namespace

// The item table keeps this view, so the macro has to be a string literal, whose characters last
// for the whole run.
std::string_view ReadySite() { return BRM_READY_URL; }

// The returned reference, and the views inside the items, stay valid until the process ends, so
// callers may keep them.
const std::vector<CheckItem>& CheckItems() {
  // Built on the first call; the language makes that initialisation happen once even when several
  // threads arrive together. The vector is never deleted, so code that runs during exit can still
  // read it.
  static const std::vector<CheckItem>* items =
      new std::vector<CheckItem>(MakeItems());
  return *items;
}

// A linear scan with an exact comparison: "water" is an item and "Water" is not, although the
// member names around the ticks are matched in any case.
bool IsCheckItem(std::string_view id) {
  const auto& items = CheckItems();
  return std::any_of(items.begin(), items.end(),
                     [id](const CheckItem& i) { return i.id == id; });
}

json::Value ChecklistState::ToJSON() const {
  // Starting from an explicit object makes a state without ticks print "done":{} rather than null.
  json::Value d = json::Value::object();
  for (const auto& [id, ticked] : done) d[id] = ticked;
  return {{"people", people},
          {"days", days},
          {"done", std::move(d)},
          {"updated", json::TimeValue(updated)}};
}

// Works on its own copy and leaves updated alone. Cleaning a state twice gives the same result as
// cleaning it once.
ChecklistState CleanChecklist(ChecklistState s) {
  // 0 or a negative count becomes 1, and 13 becomes 12.
  s.people = std::clamp<int64_t>(s.people, 1, 12);
  // There is no rounding to the nearer choice: 13 becomes 3 just as 7 does.
  if (s.days != 14) s.days = 3;
  // An unticked item and an absent one mean the same, so false entries go too. What remains can
  // never hold more entries than the table has items, whatever ids were sent.
  std::erase_if(s.done, [](const auto& kv) {
    return !kv.second || !IsCheckItem(kv.first);
  });
  return s;
}

namespace {

// Names the top-level member only, so a bad tick inside "done" is reported as "done".
Error ShapeError(std::string_view member) {
  return Errorf("checklist: %q has the wrong type", member);
}

// A whole JSON number that fits 64 bits; nullopt for anything else.
std::optional<int64_t> WholeNumber(const json::Value& v) {
  // Unsigned values are tested first because is_number_integer is also true for them, and reading
  // one above INT64_MAX as signed would change its value. For example, 9223372036854775808 ends in
  // nullopt here.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  // Only signed values get this far, such as -1. A number held as floating point, like 2.5, falls
  // through to nullopt.
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// Decodes the members of obj over s. A member of the wrong type is
// skipped and the rest still decoded; the first such member is the error.
Result<void> DecodeOver(const json::Value& obj, ChecklistState* s) {
  // Returns before s is touched, so for a text such as [1, 2] LoadChecklist still has its
  // defaults.
  if (!obj.is_object()) return Error("checklist: not a JSON object");
  std::optional<Error> first;
  // Later failures leave the first error in place. Members are visited in the fixed order people,
  // days, done, updated, so that order, not the order in the text, decides which one is reported.
  auto fail = [&first](std::string_view member) {
    if (!first) first = ShapeError(member);
  };
  for (auto [name, field] :
       {std::pair{"people", &s->people}, std::pair{"days", &s->days}}) {
    const json::Value* v = json::Find(obj, name);
    // An absent or null member leaves the field as the caller set it, which is why the two callers
    // can start from different values.
    if (v == nullptr || v->is_null()) continue;
    if (auto n = WholeNumber(*v)) {
      *field = *n;
    } else {
      // The field keeps its earlier value: "people": "many" leaves people at 1 in a load.
      fail(name);
    }
  }
  if (const json::Value* d = json::Find(obj, "done"); d && !d->is_null()) {
    if (!d->is_object()) {
      fail("done");
    } else {
      for (const auto& [id, ticked] : d->items()) {
        // A null tick is skipped without an entry and without an error.
        if (ticked.is_null()) continue;
        if (ticked.is_boolean()) {
          // False is stored as well; CleanChecklist removes it later.
          s->done[id] = ticked.get<bool>();
        } else {
          // Costs this tick only. With {"rx": true, "keys": "yes"} the rx tick stays in s and the
          // error names "done".
          fail("done");
        }
      }
    }
  }
  if (const json::Value* u = json::Find(obj, "updated"); u && !u->is_null()) {
    // Both branches give a Result<Time>, so one ok() check below covers a value that is not a
    // string and a string that is not a time.
    auto t = u->is_string() ? Time::ParseRFC3339(u->get<std::string>())
                            : Result<Time>(ShapeError("updated"));
    if (t.ok()) {
      s->updated = *t;
    } else {
      fail("updated");
    }
  }
  // Reported only after each member has had its turn, so s already holds all that could be decoded
  // when the error is returned.
  if (first) return *first;
  return Ok();
}

}  // namespace

Result<ChecklistState> DecodeChecklist(std::string_view text) {
  BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  ChecklistState s;
  // Zero replaces the struct's defaults of 1 and 3, so an absent member stays outside the valid
  // range until cleaning. For {"people": 4} days is 0 here and becomes 3 in CleanChecklist.
  s.people = 0;
  s.days = 0;
  // On an error the partly filled state is discarded, so one wrong member refuses the whole text.
  BRM_RETURN_IF_ERROR(DecodeOver(v, &s));
  return s;
}

ChecklistState LoadChecklist(const std::string& path) {
  ChecklistState s;
  // A failed read or parse needs no branch of its own: s still holds the defaults and goes on to
  // the cleaning.
  if (auto text = ReadFile(path); text.ok()) {
    if (auto v = json::Parse(*text); v.ok()) {
      // A member of the wrong type costs only that member: the others are
      // kept, and the cleaning below brings the rest into range.
      (void)DecodeOver(*v, &s);
    }
  }
  // Brings stored values into range as well: people 99 in the file is loaded as 12.
  return CleanChecklist(std::move(s));
}

}  // namespace brm::server
