/*
 * Turns stored element sets into the satellite list and into pass predictions, and replaces those
 * sets with pasted text. Each request reads and parses the file again, since nothing is cached. A
 * pass search then picks one set, builds a satellite from it and converts the passes found into
 * rounded values for the pages. Mistakes in the user's input become InputErrors, while read and
 * write errors are passed on as they are.
 */
#include "satpass/store.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "satpass/errors.h"
#include "satpass/satellite.h"

namespace brm::satpass {

namespace {

constexpr size_t kMaxPaste = 65536;
constexpr int64_t kNanosPerHour = 3600LL * 1000000000LL;
constexpr int64_t kNanosPerDay = 24 * kNanosPerHour;

// Halves away from zero, to one decimal.
double Round1(double v) { return std::round(v * 10) / 10; }

}  // namespace

json::Value SatInfo::ToJson() const {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["number"] = number;
  v["epoch"] = json::TimeValue(epoch);
  v["age_days"] = age_days;
  if (!warning.empty()) v["warning"] = warning;
  return v;
}

json::Value PassInfo::ToJson() const {
  json::Value v = json::Value::object();
  v["start"] = json::TimeValue(start);
  v["peak"] = json::TimeValue(peak);
  v["end"] = json::TimeValue(end);
  v["peak_el"] = peak_el;
  v["start_az"] = start_az;
  v["end_az"] = end_az;
  v["duration_s"] = duration_s;
  return v;
}

json::Value PassList::ToJson() const {
  json::Value v = json::Value::object();
  v["sat"] = sat.ToJson();
  if (rough) v["rough"] = true;
  json::Value list = json::Value::array();
  for (const PassInfo& p : passes) list.push_back(p.ToJson());
  v["passes"] = std::move(list);
  return v;
}

json::Value ToJson(const std::vector<SatInfo>& list) {
  json::Value v = json::Value::array();
  for (const SatInfo& s : list) v.push_back(s.ToJson());
  return v;
}

SatInfo SatInfoAt(const TLE& tle, Time now) {
  SatInfo info;
  info.name =
      tle.name.empty() ? Sprintf("Satellite %d", tle.catalog_number) : tle.name;
  info.number = tle.catalog_number;
  info.epoch = tle.epoch;
  const double hours =
      static_cast<double>(now.UnixNanos() - tle.epoch.UnixNanos()) /
      static_cast<double>(kNanosPerHour);
  // Scaling by ten before the cut keeps one decimal without rounding up: 47.75 hours are 1.989
  // days and give 1.9. An epoch 36 hours ahead of now gives -1.5.
  info.age_days = std::trunc(10 * hours / 24) / 10;
  switch (tle.AgeLevel(now)) {
    case TLE::Age::kFresh:
      break;
    case TLE::Age::kAging:
      info.warning = "Pass times may be minutes off.";
      break;
    case TLE::Age::kOld:
      info.warning =
          "This orbit data is over 30 days old. Pass times are rough.";
      break;
  }
  return info;
}

// The result points into sets, so it is valid only while that vector lives unchanged. Where
// several sets match, the first in order wins.
const TLE* PickTLE(const std::vector<TLE>& sets, std::string_view query) {
  query = TrimSpace(query);
  if (query.empty()) {
    for (const TLE& t : sets) {
      if (t.catalog_number == kDefaultCatalogNumber) return &t;
    }
    return sets.empty() ? nullptr : &sets[0];
  }
  // A query that parses as a number is compared with catalogue numbers only; digits within a name
  // are not searched.
  if (auto n = ParseInt(query, 10)) {
    for (const TLE& t : sets) {
      if (t.catalog_number == *n) return &t;
    }
    return nullptr;
  }
  const std::string needle = utf8::ToLower(query);
  // A set without a name cannot match here, because the "Satellite <number>" label is made for
  // display and is not part of t.name.
  for (const TLE& t : sets) {
    if (utf8::ToLower(t.name).find(needle) != std::string::npos) return &t;
  }
  return nullptr;
}

Time Store::Now() const { return now ? now() : Time::Now(); }

std::string Store::TlePath() const { return dir + "/satellites.tle"; }

std::string Store::StatePath() const { return dir + "/satellites.json"; }

Result<std::vector<TLE>> Store::LoadTLEs() const {
  auto text = ReadFile(TlePath());
  if (!text.ok()) {
    // No file yet is the normal state before the first save, so it counts as an empty list.
    if (text.error().Is(ErrNotExist)) return std::vector<TLE>{};
    return text.error();
  }
  return ParseTLEs(*text);
}

std::vector<SatInfo> Store::Infos(const std::vector<TLE>& sets) const {
  // Read once, so that the ages in one list all refer to the same moment.
  const Time t = Now();
  std::vector<SatInfo> out;
  out.reserve(sets.size());
  for (const TLE& s : sets) out.push_back(SatInfoAt(s, t));
  return out;
}

Result<std::vector<SatInfo>> Store::Satellites() const {
  BRM_ASSIGN_OR_RETURN(std::vector<TLE> sets, LoadTLEs());
  return Infos(sets);
}

Result<std::vector<SatInfo>> Store::SetTLEs(std::string_view text) const {
  if (text.size() > kMaxPaste) {
    return NewInputError("That is too long for orbit data.");
  }
  auto sets = ParseTLEs(text);
  if (!sets.ok()) {
    std::string msg = "That orbit data has an error: " + sets.error().text();
    // A copy is taken before msg is moved into the error. The payload marks the refusal as an
    // InputError, and the parse error is kept as its cause.
    std::string payload = msg;
    return Error::WithPayload(std::move(msg), InputError{std::move(payload)},
                              sets.error());
  }
  // Text with only comments or blank lines parses without error. Saving it would wipe the stored
  // orbits.
  if (sets->empty()) {
    return NewInputError("Paste the two lines that start with 1 and 2.");
  }
  // The pasted text itself is written, not a rebuilt form, and only after all of it has parsed.
  BRM_RETURN_IF_ERROR(WriteFileAtomic(TlePath(), text));
  return Infos(*sets);
}

Result<PassList> Store::Passes(std::string_view query, bool position_set,
                               double lat_deg, double lon_deg) const {
  // Checked before the file is read, so a missing position is reported even when no orbit is
  // stored.
  if (!position_set) return ErrNoPosition;
  BRM_ASSIGN_OR_RETURN(std::vector<TLE> sets, LoadTLEs());
  const TLE* tle = PickTLE(sets, query);
  if (tle == nullptr) {
    if (sets.empty()) return ErrNoTLE;
    return NewInputError("No stored orbit matches that satellite.");
  }
  auto sat = NewSatellite(*tle);
  if (!sat.ok()) {
    return NewInputError("That orbit cannot be used: " + sat.error().text());
  }
  const Time t = Now();
  const Observer observer{lat_deg, lon_deg, 0};
  BRM_ASSIGN_OR_RETURN(
      std::vector<Pass> passes,
      sat->Passes(t, t.Add(std::chrono::hours(48)), {}, 10, observer, 0, 10));

  PassList list;
  list.sat = SatInfoAt(*tle, t);
  // Strictly more than 30 days: a set exactly 30 days old is not rough, nor is one whose epoch
  // lies ahead.
  list.rough = t.UnixNanos() - tle->epoch.UnixNanos() > 30 * kNanosPerDay;
  for (const Pass& p : passes) {
    PassInfo info;
    info.start = p.aos.time;
    info.peak = p.tca.time;
    info.end = p.los.time;
    info.peak_el = Round1(p.max_el_deg);
    info.start_az = Round1(p.aos.az_deg);
    info.end_az = Round1(p.los.az_deg);
    // Integer division drops the part of a second, so 599.9 s gives 599.
    info.duration_s =
        (p.los.time.UnixNanos() - p.aos.time.UnixNanos()) / 1000000000LL;
    list.passes.push_back(info);
  }
  return list;
}

}  // namespace brm::satpass
