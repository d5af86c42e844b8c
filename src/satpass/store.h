// The orbit data of the satellites the user follows, kept in one folder.
//
// A Store names a folder (the APRS hub's) and a clock; it holds no open
// files and no state of its own, so the web layer makes a fresh one for
// each request. The folder holds satellites.tle (the element sets exactly
// as last saved) and satellites.json (the record of automatic updates, an
// UpdateState). Satellites, SetTLEs and Passes answer the satellite pages;
// State, SetAuto, UpdateDue and Update run the daily orbit-data update from
// CelesTrak over an OrbitClient the caller gives.
//
// Thread safety: any number of Stores on one folder may be used at once.
// Each file is replaced in one step, so a reader sees the old or the new
// content; the writers of satellites.json serialise their read-modify-write
// on a process-wide lock per folder, so switching automatic updates off
// while an update runs is never undone by the update's record.
//
// Lock order: the folder's record lock (a PathLock of
// "<satellites.json>#record") before the PathLock that WriteFileAtomic takes
// for the file it writes (satellites.json or satellites.tle); nothing takes
// them the other way round.
#ifndef BRM_SATPASS_STORE_H_
#define BRM_SATPASS_STORE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "satpass/orbit_client.h"
#include "satpass/tle.h"

namespace brm::satpass {

// The satellite shown when none is asked for: the ISS.
inline constexpr int kDefaultCatalogNumber = 25544;
// The orbit-data service.
inline constexpr char kOrbitDataHost[] = "celestrak.org";

// One stored satellite as the pages see it.
struct SatInfo {
  std::string name;  // the set's name, or "Satellite <number>"
  int number = 0;
  Time epoch;
  double age_days = 0;  // cut toward zero to one decimal
  std::string warning;  // empty while the set is fresh

  // {"name", "number", "epoch", "age_days", "warning" (when not empty)}.
  json::Value ToJson() const;
};

// One pass as the pages see it; angles rounded to one decimal.
struct PassInfo {
  Time start, peak, end;
  double peak_el = 0;
  double start_az = 0;
  double end_az = 0;
  int64_t duration_s = 0;

  json::Value ToJson() const;
};

// The answer of a pass search.
struct PassList {
  SatInfo sat;
  bool rough = false;  // the set is over 30 days old
  std::vector<PassInfo> passes;

  // {"sat", "rough" (only when true), "passes" (always a list)}.
  json::Value ToJson() const;
};

// The record of automatic updates (satellites.json).
struct UpdateState {
  bool auto_update = false;
  Time last_try;  // zero: never
  Time last_ok;   // zero: never
  std::string last_error;

  // {"auto", "last_try", "last_ok", "last_error"}, the last three only when
  // set.
  json::Value ToJson() const;
  // The state in v; anything that is not such a record is the empty state.
  static UpdateState FromJson(const json::Value& v);
};

// A list of SatInfo as a JSON array.
json::Value ToJson(const std::vector<SatInfo>& list);

struct Store {
  std::string dir;
  // The current time; the wall clock when empty.
  std::function<Time()> now;

  // Every stored set, in file order. A read or parse error of
  // satellites.tle is returned unchanged; a missing file is no satellites.
  Result<std::vector<SatInfo>> Satellites() const;
  // Replaces all stored sets with pasted text (at most 65536 bytes, at least
  // one good set, no bad one) and gives the new list. Refusals are
  // InputErrors; file errors come back unchanged.
  Result<std::vector<SatInfo>> SetTLEs(std::string_view text) const;
  // The passes of the next 48 hours over the user's position (height 0,
  // horizon 0°, peaks of 10° or more, at most 10) for the satellite that
  // query names: empty for the ISS (else the first set), a catalogue number,
  // or part of a name without regard to case.
  Result<PassList> Passes(std::string_view query, bool position_set,
                          double lat_deg, double lon_deg) const;

  // The update record; never an error.
  UpdateState State() const;
  // Switches automatic updates; switching off also forgets the last
  // failure.
  Result<void> SetAuto(bool on) const;
  // Whether an automatic update should start now: on, not within an hour
  // of a failure, and none successful in the last 24 hours.
  bool UpdateDue() const;
  // Fetches every stored satellite (the ISS when none) from the orbit-data
  // service through client, within 30 s in all, replaces satellites.tle on
  // success and records the outcome. Returns the update's error, else the
  // record's write error.
  Result<void> Update(const Context& ctx, const OrbitClient& client) const;

 private:
  Time Now() const;
  std::string TlePath() const;
  std::string StatePath() const;
  Result<std::vector<TLE>> LoadTLEs() const;
  std::vector<SatInfo> Infos(const std::vector<TLE>& sets) const;
  Result<void> SaveState(const UpdateState& state) const;
  Result<void> RunUpdate(const Context& ctx, const OrbitClient& client) const;
};

// The info of one set at now.
SatInfo SatInfoAt(const TLE& tle, Time now);

// The set that query names among sets, or nullptr.
const TLE* PickTLE(const std::vector<TLE>& sets, std::string_view query);

// Fetches the element set of catalogue number n through client.
Result<TLE> FetchTLE(const Context& ctx, const OrbitClient& client, int n);

}  // namespace brm::satpass

#endif  // BRM_SATPASS_STORE_H_
