// The update record and the orbit-data update of a Store.
#include <chrono>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/mutex.h"
#include "satpass/store.h"

namespace brm::satpass {

namespace {

constexpr int64_t kNanosPerHour = 3600LL * 1000000000LL;
// All fetches of one update together.
constexpr std::chrono::seconds kUpdateTimeout(30);
// The longest answer accepted: one element set with its name is ~170 bytes.
constexpr size_t kMaxAnswer = 8192;

// The lock under which satellites.json is read, changed and written, so
// that SetAuto and an update's record never interleave.
Mutex& RecordLock(const std::string& state_path) {
  return PathLock(state_path + "#record");
}

// How long ago t was at now; zero times count as long ago.
bool Within(Time now, Time t, int64_t nanos) {
  if (t.IsZero()) return false;
  return now.UnixNanos() - t.UnixNanos() < nanos;
}

}  // namespace

json::Value UpdateState::ToJson() const {
  json::Value v = json::Value::object();
  v["auto"] = auto_update;
  if (!last_try.IsZero()) v["last_try"] = json::TimeValue(last_try);
  if (!last_ok.IsZero()) v["last_ok"] = json::TimeValue(last_ok);
  if (!last_error.empty()) v["last_error"] = last_error;
  return v;
}

UpdateState UpdateState::FromJson(const json::Value& v) {
  if (!v.is_object()) return {};
  UpdateState st;
  if (const json::Value* a = json::Find(v, "auto"); a && !a->is_null()) {
    if (!a->is_boolean()) return {};
    st.auto_update = a->get<bool>();
  }
  for (auto [key, field] : {std::pair{"last_try", &st.last_try},
                            std::pair{"last_ok", &st.last_ok}}) {
    const json::Value* t = json::Find(v, key);
    if (t == nullptr || t->is_null()) continue;
    if (!t->is_string()) return {};
    auto parsed = Time::ParseRFC3339(t->get<std::string>());
    if (!parsed.ok()) return {};
    *field = *parsed;
  }
  if (const json::Value* e = json::Find(v, "last_error"); e && !e->is_null()) {
    if (!e->is_string()) return {};
    st.last_error = e->get<std::string>();
  }
  return st;
}

UpdateState Store::State() const {
  auto text = ReadFile(StatePath());
  if (!text.ok()) return {};
  auto v = json::Parse(*text);
  if (!v.ok()) return {};
  return UpdateState::FromJson(*v);
}

Result<void> Store::SaveState(const UpdateState& state) const {
  return WriteFileAtomic(StatePath(), json::DumpIndent(state.ToJson()));
}

Result<void> Store::SetAuto(bool on) const {
  MutexLock lock(&RecordLock(StatePath()));
  UpdateState st = State();
  st.auto_update = on;
  if (!on) st.last_error.clear();
  return SaveState(st);
}

bool Store::UpdateDue() const {
  const UpdateState st = State();
  if (!st.auto_update) return false;
  const Time t = Now();
  if (!st.last_error.empty() && Within(t, st.last_try, kNanosPerHour)) {
    return false;
  }
  if (st.last_ok.IsZero()) return true;
  return !Within(t, st.last_ok, 24 * kNanosPerHour);
}

Result<void> Store::Update(const Context& ctx,
                           const OrbitClient& client) const {
  const Time started = Now();
  const Result<void> outcome = RunUpdate(ctx, client);
  Result<void> written;
  {
    // The record is read again here, so the "auto" written is the one in
    // force now, not the one when the update began.
    MutexLock lock(&RecordLock(StatePath()));
    UpdateState st = State();
    st.last_try = started;
    if (outcome.ok()) {
      st.last_ok = started;
      st.last_error.clear();
    } else {
      st.last_error = outcome.error().text();
    }
    written = SaveState(st);
  }
  if (!outcome.ok()) return outcome;
  return written;
}

Result<void> Store::RunUpdate(const Context& ctx,
                              const OrbitClient& client) const {
  std::vector<int> numbers;
  if (auto sets = LoadTLEs(); sets.ok()) {
    for (const TLE& t : *sets) numbers.push_back(t.catalog_number);
  }
  if (numbers.empty()) numbers.push_back(kDefaultCatalogNumber);

  auto [fetch_ctx, cancel] = WithTimeout(ctx, kUpdateTimeout);
  std::vector<TLE> fetched;
  for (int n : numbers) {
    BRM_ASSIGN_OR_RETURN(TLE t, FetchTLE(fetch_ctx, client, n));
    fetched.push_back(std::move(t));
  }

  // Checked and written under the record's lock, so that automatic updates
  // switched off during the fetches stay off and nothing is written.
  MutexLock lock(&RecordLock(StatePath()));
  if (!State().auto_update) return Error("Orbit updates were turned off.");
  std::string text;
  for (const TLE& t : fetched) {
    if (!t.name.empty()) text += t.name + "\n";
    text += t.line1 + "\n" + t.line2 + "\n";
  }
  auto saved = SetTLEs(text);
  if (!saved.ok()) return saved.error();
  return Ok();
}

Result<TLE> FetchTLE(const Context& ctx, const OrbitClient& client, int n) {
  const std::string url =
      Sprintf("https://%s/NORAD/elements/gp.php?CATNR=%d&FORMAT=tle",
              kOrbitDataHost, n);
  auto reply = client.Get(ctx, url, kMaxAnswer + 1);
  if (!reply.ok()) return Error("Could not reach CelesTrak.");
  if (reply->status != 200) {
    return Errorf("CelesTrak answered %d.", reply->status);
  }
  if (reply->body_error) return Error("Could not read CelesTrak's answer.");
  if (reply->body.size() > kMaxAnswer) {
    return Error("CelesTrak's answer is too long.");
  }
  auto sets = ParseTLEs(reply->body);
  if (!sets.ok() || sets->size() != 1 || (*sets)[0].catalog_number != n) {
    return Errorf("CelesTrak sent no good orbit for satellite %d.", n);
  }
  return std::move(*sets)[0];
}

}  // namespace brm::satpass
