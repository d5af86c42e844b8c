/*
 * Tests the orbit store, its update from the orbit-data service, and the runner that does updates
 * in the background. The fixture gives each test a store in a temporary folder with a clock the
 * test can move, so ages and waiting times are checked without real delays. Fake clients take the
 * place of the network: one answers from a table and records what it was asked, the other holds
 * its answer until a gate opens. Most results are checked both in the returned value and in the
 * files left in the folder.
 */
#include "satpass/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/testing/file_faults.h"
#include "base/testing/temp_dir.h"
#include "httpclient/testing/certs.h"
#include "satpass/errors.h"
#include "satpass/test_tles.h"
#include "satpass/update_runner.h"

namespace brm::satpass {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::kIss1;
using testing::kIss2;
using testing::Line1;
using testing::Line2;

// The tests compare files with this text byte for byte, so its line ends and name line matter.
const std::string kIssText =
    std::string("ISS (ZARYA)\n") + kIss1 + "\n" + kIss2 + "\n";

// Serves both as the key of a fake reply and as the expected request. An update that asks for any
// other URL finds no reply and fails as unreachable.
std::string UrlFor(int n) {
  return "https://celestrak.org/NORAD/elements/gp.php?CATNR=" +
         std::to_string(n) + "&FORMAT=tle";
}

// Answers GETs from a table; records every URL asked for.
class FakeClient : public OrbitClient {
 public:
  Result<OrbitReply> Get(const Context& ctx, const std::string& url,
                         size_t max_body) const override {
    urls.push_back(url);
    max_bodies.push_back(max_body);
    deadlines.push_back(ctx.Deadline().has_value());
    // Runs after the request is recorded and before the reply is looked up, so a test can change
    // things while a fetch is under way.
    if (hook) hook();
    auto it = replies.find(url);
    // A URL without a table entry stands for a service that cannot be reached.
    if (it == replies.end()) return Error("dial tcp: connection refused");
    OrbitReply r = it->second;
    // Keeps to the caller's size limit by cutting the body, without reporting an error.
    if (r.body.size() > max_body) r.body.resize(max_body);
    return r;
  }

  std::map<std::string, OrbitReply> replies;
  std::function<void()> hook;
  // Get is const in the interface, so the records it keeps must be mutable.
  mutable std::vector<std::string> urls;
  mutable std::vector<size_t> max_bodies;
  mutable std::vector<bool> deadlines;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.dir = root_.File("aprs");  // made by the first write
    auto tle = ParseTLE("", kIss1, kIss2);
    ASSERT_TRUE(tle.ok());
    epoch_ = tle->epoch;
    // One hour after the epoch the set is fresh, so tests start without an age warning.
    now_ = epoch_.Add(hours(1));
    // Reads now_ on each call, so a test moves the store's time just by assigning to now_.
    store_.now = [this] { return now_; };
  }

  // Writes straight to the folder, past the checks of SetTLEs and SetAuto, which lets tests plant
  // damaged files.
  void Put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(store_.dir + "/" + name, text).ok());
  }
  std::string Get(const std::string& name) {
    auto t = ReadFile(store_.dir + "/" + name);
    return t.ok() ? *t : "<missing>";
  }

  testutil::TempDir root_;
  Store store_;
  Time epoch_;
  Time now_;
};

TEST_F(StoreTest, NothingStored) {
  auto list = store_.Satellites();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  // Nothing is stored either, so this also fixes the order of the checks: the missing position is
  // reported first.
  auto no_position = store_.Passes("", false, 0, 0);
  ASSERT_FALSE(no_position.ok());
  EXPECT_TRUE(no_position.error().Is(ErrNoPosition));
  auto none = store_.Passes("", true, 51.5, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(ErrNoTLE));
  EXPECT_EQ(none.error().text(), "Add the satellite's orbit (TLE) first.");

  store_.now = [] { return Time::Now(); };
  ASSERT_TRUE(store_.SetAuto(true).ok());
  FakeClient client;
  // With nothing stored the update falls back to the ISS, so one reply for 25544 is enough.
  client.replies[UrlFor(25544)] = {200, kIssText, std::nullopt};
  ASSERT_TRUE(store_.Update(Context::Background(), client).ok());
  EXPECT_EQ(client.urls, std::vector<std::string>{UrlFor(25544)});
  EXPECT_EQ(Get("satellites.tle"), kIssText);
}

TEST_F(StoreTest, PicksTheSatelliteAQueryNames) {
  // This set comes first in the file, so an empty query that still gives 25544 shows that the ISS
  // is preferred over file order.
  const std::string other = "OTHER SAT\n" + Line1(11111, "08264.51782528") +
                            "\n" + Line2(11111) + "\n";
  ASSERT_TRUE(store_.SetTLEs(other + kIssText).ok());
  struct {
    std::string query;
    int want;  // 0: no match
  } cases[] = {
      {"", 25544},      {"  ", 25544},    {"zarya", 25544},
      {"ISS", 25544},   {"25544", 25544}, {"11111", 11111},
      {"other", 11111}, {"99999", 0},     {"hubble", 0},
  };
  for (const auto& c : cases) {
    auto list = store_.Passes(c.query, true, 51.5, -0.1);
    if (c.want == 0) {
      ASSERT_FALSE(list.ok()) << c.query;
      EXPECT_TRUE(IsInputError(list.error())) << c.query;
      EXPECT_EQ(list.error().text(), "No stored orbit matches that satellite.");
      continue;
    }
    ASSERT_TRUE(list.ok()) << c.query << ": " << list.error().text();
    EXPECT_EQ(list->sat.number, c.want) << c.query;
  }
  // Without the ISS an empty query takes the first set.
  ASSERT_TRUE(store_.SetTLEs(other).ok());
  auto first = store_.Passes("", true, 51.5, -0.1);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->sat.number, 11111);
  EXPECT_EQ(first->sat.name, "OTHER SAT");
}

TEST_F(StoreTest, AgesAndWarnings) {
  ASSERT_TRUE(store_.SetTLEs(std::string(kIss1) + "\n" + kIss2).ok());
  // The age is cut, not rounded: 47 h 45 min are 1.989 days and must show as 1.9. An epoch 36
  // hours ahead gives -1.5 with no warning. Only the 31-day case is rough.
  struct {
    std::chrono::nanoseconds age;
    double days;
    std::string warning;
    bool rough;
  } cases[] = {
      {hours(1), 0, "", false},
      {hours(47) + minutes(45), 1.9, "", false},
      {hours(20 * 24), 20, "Pass times may be minutes off.", false},
      {hours(31 * 24), 31,
       "This orbit data is over 30 days old. Pass times are rough.", true},
      {-hours(36), -1.5, "", false},
  };
  for (const auto& c : cases) {
    // Moves the clock and leaves the stored set alone, so one saved file serves all the ages.
    now_ = epoch_.Add(c.age);
    auto list = store_.Satellites();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    const SatInfo& s = (*list)[0];
    EXPECT_EQ(s.name, "Satellite 25544");
    EXPECT_DOUBLE_EQ(s.age_days, c.days) << c.age.count();
    EXPECT_EQ(s.warning, c.warning);
    auto passes = store_.Passes("", true, 51.5, -0.1);
    ASSERT_TRUE(passes.ok()) << passes.error().text();
    EXPECT_EQ(passes->rough, c.rough);
    json::Value j = s.ToJson();
    EXPECT_EQ(j.contains("warning"), !c.warning.empty());
  }
  now_ = epoch_.Add(hours(47) + minutes(45));
  auto list = store_.Satellites();
  ASSERT_TRUE(list.ok());
  // Compares the whole text, which fixes the order of the keys and shows that a fresh set has no
  // warning key.
  EXPECT_EQ(json::Dump(ToJson(*list)),
            "[{\"name\":\"Satellite 25544\",\"number\":25544,\"epoch\":\"" +
                epoch_.RFC3339() + "\",\"age_days\":1.9}]");
}

TEST_F(StoreTest, PassListAnswer) {
  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  auto list = store_.Passes("", true, 51.5, -0.1);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_FALSE(list->passes.empty());
  EXPECT_LE(list->passes.size(), 10u);
  for (const PassInfo& p : list->passes) {
    EXPECT_GE(p.peak_el, 10);
    // Rounding an already rounded value changes nothing, so equality shows that one decimal was
    // kept.
    EXPECT_EQ(p.peak_el, std::round(p.peak_el * 10) / 10);
    EXPECT_EQ(p.start_az, std::round(p.start_az * 10) / 10);
    EXPECT_LT(p.start, p.peak);
    EXPECT_LT(p.peak, p.end);
    // Only the start is bound to the 48-hour window; no such limit is checked for the end.
    EXPECT_LT(p.start, now_.Add(hours(48)));
    // Both sides drop the fraction of a second.
    EXPECT_EQ(p.duration_s, p.end.Sub(p.start).count() / 1000000000);
  }
  const json::Value j = list->ToJson();
  EXPECT_FALSE(j.contains("rough"));
  const json::Value& first = j["passes"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"start", "peak", "end", "peak_el",
                                      "start_az", "end_az", "duration_s"}));
  EXPECT_EQ(first["start"], list->passes[0].start.RFC3339());

  // From the South Pole the ISS never rises: an empty list, still present.
  auto none = store_.Passes("", true, -89, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->passes.empty());
  EXPECT_EQ(json::Dump(none->ToJson()["passes"]), "[]");
}

TEST_F(StoreTest, UnusableAndDamagedOrbits) {
  // One revolution in about 1440 / 1.0027 = 1436 minutes is far beyond the 225-minute limit. The
  // lines still parse, so saving succeeds and the refusal comes only with the pass search.
  const std::string geo = std::string(kIss1) + "\n" +
                          testing::Edit(kIss2, 53, " 1.00270000") + "\n";
  ASSERT_TRUE(store_.SetTLEs(geo).ok());
  auto refused = store_.Passes("", true, 51.5, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(IsInputError(refused.error()));
  EXPECT_EQ(refused.error().text(),
            "That orbit cannot be used: satpass: deep-space orbit (period >= "
            "225 min) not supported");

  // A damaged file is not the user's typing mistake, so its parse error must come back unchanged
  // and not as an InputError.
  Put("satellites.tle", std::string(kIss1) + "\n");
  auto damaged = store_.Passes("", true, 51.5, 0);
  ASSERT_FALSE(damaged.ok());
  EXPECT_FALSE(IsInputError(damaged.error()));
  EXPECT_EQ(damaged.error().text(),
            "satpass: line 1 without line 2 at end of file");
  EXPECT_FALSE(store_.Satellites().ok());
}

TEST_F(StoreTest, PastingReplacesOrRefusesWhole) {
  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  std::string bad = kIss2;
  // Changes one character without updating the checksum at the end of the line.
  bad[10] = '9';
  struct {
    std::string text, want;
  } refused[] = {
      {kIssText + "NEXT\n" + kIss1 + "\n" + bad + "\n",
       "That orbit data has an error: line 6: satpass: TLE checksum mismatch "
       "on line 2"},
      {"# only a comment\n\n", "Paste the two lines that start with 1 and 2."},
      {std::string(65537, ' '), "That is too long for orbit data."},
  };
  for (const auto& c : refused) {
    auto r = store_.SetTLEs(c.text);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_TRUE(IsInputError(r.error()));
    EXPECT_EQ(r.error().text(), c.want);
    // Every refusal must leave the earlier orbits as they were.
    EXPECT_EQ(Get("satellites.tle"), kIssText);
  }
  // The carriage returns must survive in the file, because a paste is stored exactly as given.
  const std::string other =
      Line1(11111, "08264.51782528") + "\r\n" + Line2(11111) + "\r\n";
  auto replaced = store_.SetTLEs(other);
  ASSERT_TRUE(replaced.ok());
  ASSERT_EQ(replaced->size(), 1u);
  EXPECT_EQ((*replaced)[0].number, 11111);
  EXPECT_EQ(Get("satellites.tle"), other);
  struct stat st;
  ASSERT_EQ(stat((store_.dir + "/satellites.tle").c_str(), &st), 0);
  // Readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, UpdateRecord) {
  EXPECT_FALSE(store_.State().auto_update);
  // Each of these must give the empty state. In the last one "auto" is a proper true, but the bad
  // time spoils the whole record, so updates stay off.
  for (const char* junk : {"not json", "[1]", "{\"auto\": \"yes\"}",
                           "{\"auto\": true, \"last_ok\": \"yesterday\"}"}) {
    Put("satellites.json", junk);
    const UpdateState st = store_.State();
    EXPECT_FALSE(st.auto_update) << junk;
    EXPECT_TRUE(st.last_ok.IsZero()) << junk;
  }
  // Keys match without regard to case, and unknown ones are ignored.
  Put("satellites.json",
      "{\"AUTO\": true, \"last_error\": \"x\", \"extra\": 1}");
  EXPECT_TRUE(store_.State().auto_update);
  EXPECT_EQ(store_.State().last_error, "x");

  ASSERT_TRUE(store_.SetAuto(false).ok());
  // Values that are not set are left out of the file, so a new record holds the switch alone.
  EXPECT_EQ(Get("satellites.json"), "{\n  \"auto\": false\n}");
  ASSERT_TRUE(store_.SetAuto(true).ok());
  EXPECT_EQ(Get("satellites.json"), "{\n  \"auto\": true\n}");
  struct stat st;
  ASSERT_EQ(stat((store_.dir + "/satellites.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder did not exist before the first write, so these are the permissions the store itself
  // gave it.
  ASSERT_EQ(stat(store_.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StoreTest, WhenUpdatesAreDue) {
  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  EXPECT_FALSE(store_.UpdateDue());  // off by default
  ASSERT_TRUE(store_.SetAuto(true).ok());
  EXPECT_TRUE(store_.UpdateDue());  // never updated

  // Its reply table is empty, so every fetch fails.
  FakeClient failing;
  EXPECT_FALSE(store_.Update(Context::Background(), failing).ok());
  EXPECT_EQ(store_.State().last_try, now_);
  EXPECT_FALSE(store_.UpdateDue());
  // Both sides of the one-hour wait after a failure: 59 minutes is too early, 60 is due.
  now_ = now_.Add(minutes(59));
  EXPECT_FALSE(store_.UpdateDue());
  now_ = now_.Add(minutes(1));
  EXPECT_TRUE(store_.UpdateDue());

  FakeClient working;
  working.replies[UrlFor(25544)] = {200, kIssText, std::nullopt};
  ASSERT_TRUE(store_.Update(Context::Background(), working).ok());
  const UpdateState st = store_.State();
  EXPECT_EQ(st.last_ok, now_);
  EXPECT_EQ(st.last_try, now_);
  EXPECT_EQ(st.last_error, "");
  // Both sides of the daily interval: 23 h 59 min after a success is too early, 24 h is due.
  now_ = now_.Add(hours(23) + minutes(59));
  EXPECT_FALSE(store_.UpdateDue());
  now_ = now_.Add(minutes(1));
  EXPECT_TRUE(store_.UpdateDue());

  // Switching off forgets the failure.
  EXPECT_FALSE(store_.Update(Context::Background(), failing).ok());
  EXPECT_NE(store_.State().last_error, "");
  ASSERT_TRUE(store_.SetAuto(false).ok());
  EXPECT_EQ(store_.State().last_error, "");
  EXPECT_FALSE(store_.UpdateDue());
}

TEST_F(StoreTest, FailedFetchesChangeNothingButTheRecord) {
  const std::string other =
      Line1(11111, "08264.51782528") + "\n" + Line2(11111);
  // When unreachable is set, the reply is not put in the table. The "status" case carries a good
  // orbit in its body, which must still not be used, and "two sets" holds good sets only but is
  // refused because exactly one is expected.
  struct {
    const char* what;
    OrbitReply reply;
    bool unreachable;
    std::string want;
  } cases[] = {
      {"no answer", {}, true, "Could not reach CelesTrak."},
      {"status",
       {503, kIssText, std::nullopt},
       false,
       "CelesTrak answered 503."},
      {"read",
       {200, "1 255", Error("connection reset")},
       false,
       "Could not read CelesTrak's answer."},
      {"long",
       {200, kIssText + std::string(8192, '#'), std::nullopt},
       false,
       "CelesTrak's answer is too long."},
      {"two sets",
       {200, kIssText + kIssText, std::nullopt},
       false,
       "CelesTrak sent no good orbit for satellite 25544."},
      {"another satellite",
       {200, other, std::nullopt},
       false,
       "CelesTrak sent no good orbit for satellite 25544."},
      {"no set",
       {200, "No GP data found\n", std::nullopt},
       false,
       "CelesTrak sent no good orbit for satellite 25544."},
      {"bad set",
       {200, std::string(kIss1) + "\nxx\n", std::nullopt},
       false,
       "CelesTrak sent no good orbit for satellite 25544."},
  };
  const std::string stored = std::string(kIss1) + "\n" + kIss2 + "\n";
  ASSERT_TRUE(store_.SetTLEs(stored).ok());
  ASSERT_TRUE(store_.SetAuto(true).ok());
  // One success comes first, so that last_ok has a value which the failures below must not change.
  FakeClient good;
  good.replies[UrlFor(25544)] = {200, stored, std::nullopt};
  ASSERT_TRUE(store_.Update(Context::Background(), good).ok());
  const Time ok_at = now_;
  for (const auto& c : cases) {
    now_ = now_.Add(hours(2));
    FakeClient client;
    if (!c.unreachable) client.replies[UrlFor(25544)] = c.reply;
    auto r = store_.Update(Context::Background(), client);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text(), c.want) << c.what;
    // The fake cuts a body to the size asked for, so the "long" answer arrives with exactly 8193
    // bytes and must still be refused as too long.
    EXPECT_EQ(client.max_bodies, std::vector<size_t>{8193});
    EXPECT_EQ(Get("satellites.tle"), stored) << c.what;
    const UpdateState st = store_.State();
    EXPECT_EQ(st.last_error, c.want);
    EXPECT_EQ(st.last_try, now_);
    // A failure moves last_try but keeps the time of the last success.
    EXPECT_EQ(st.last_ok, ok_at);
    EXPECT_TRUE(st.auto_update);
  }
}

// Whatever write, sync or rename of the orbit files fails, pasting or an
// update leaves satellites.tle with the old sets or the new ones, and a
// reported failure names the file.
TEST_F(StoreTest, FileFaultsLeaveOldOrNewOrbits) {
  const std::string path = store_.dir + "/satellites.tle";
  const std::string old_text = kIssText;
  const std::string new_text =
      Line1(11111, "08264.51782528") + "\n" + Line2(11111) + "\n";
  testutil::FaultSweep paste("satellites.tle");
  paste.Setup([&] { ASSERT_TRUE(store_.SetTLEs(old_text).ok()); });
  paste.Run(
      [&]() -> Result<void> {
        auto r = store_.SetTLEs(new_text);
        if (!r.ok()) return r.error();
        return Ok();
      },
      [&](const Result<void>& r) {
        // A paste hit by a fault must report it, even when the new text has already reached the
        // file.
        EXPECT_FALSE(r.ok());
        testutil::ExpectOldOrNew(path, old_text, new_text);
        testutil::ExpectNamesFile(r, path);
      });

  // The same orbit without its name line, so the old and new files can be told apart.
  const std::string fetched = std::string(kIss1) + "\n" + kIss2 + "\n";
  // The shorter name covers both satellites.tle and satellites.json, which an update writes.
  testutil::FaultSweep update("satellites.");
  update.Setup([&] {
    ASSERT_TRUE(store_.SetTLEs(old_text).ok());
    ASSERT_TRUE(store_.SetAuto(true).ok());
  });
  update.Run(
      [&] {
        FakeClient client;
        client.replies[UrlFor(25544)] = {200, fetched, std::nullopt};
        return store_.Update(Context::Background(), client);
      },
      [&](const Result<void>& r) {
        // Success is not ruled out here, unlike for the paste; what counts is the state of the
        // files. The record must parse if it is there, and no temporary file may stay behind.
        testutil::ExpectOldOrNew(path, old_text, fetched);
        if (auto state = ReadFile(store_.dir + "/satellites.json");
            state.ok()) {
          EXPECT_TRUE(json::Parse(*state).ok()) << "satellites.json is torn";
        }
        EXPECT_FALSE(Exists(store_.dir + "/satellites.json.tmp"));
        if (!r.ok()) {
          // An update may fail on either file, so the message need only hold the start that both
          // names share.
          EXPECT_NE(r.error().text().find("satellites."), std::string::npos)
              << r.error().text();
        }
      });
}

TEST_F(StoreTest, SuccessRewritesEverySetInOrder) {
  const std::string other_name = "OTHER SAT";
  const std::string other =
      Line1(11111, "08264.51782528") + "\n" + Line2(11111) + "\n";
  // Satellite 11111 is stored twice. The update must neither merge the two nor change the order,
  // so it fetches 11111, 25544 and 11111 again.
  ASSERT_TRUE(store_.SetTLEs(other + kIssText + other).ok());
  ASSERT_TRUE(store_.SetAuto(true).ok());
  FakeClient client;
  // This answer has a "0 " before the name and carriage returns at the line ends. Neither may
  // reach the file, which is expected to hold plain kIssText for this set.
  client.replies[UrlFor(25544)] = {
      200, "0 ISS (ZARYA)\r\n" + std::string(kIss1) + "\r\n" + kIss2 + "\r\n",
      std::nullopt};
  client.replies[UrlFor(11111)] = {200, other_name + "\n" + other,
                                   std::nullopt};
  ASSERT_TRUE(store_.Update(Context::Background(), client).ok());
  EXPECT_EQ(client.urls, (std::vector<std::string>{UrlFor(11111), UrlFor(25544),
                                                   UrlFor(11111)}));
  // Every fetch runs under the update's own deadline.
  EXPECT_EQ(client.deadlines, (std::vector<bool>{true, true, true}));
  // The stored sets of 11111 had no name; the one from the answer is now written with both.
  const std::string sat1 = other_name + "\n" + other;
  EXPECT_EQ(Get("satellites.tle"), sat1 + kIssText + sat1);
}

TEST_F(StoreTest, SwitchingOffDuringAnUpdateWins) {
  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  ASSERT_TRUE(store_.SetAuto(true).ok());
  FakeClient client;
  client.replies[UrlFor(25544)] = {
      200, "NEW NAME\n" + std::string(kIss1) + "\n" + kIss2, std::nullopt};
  // The hook runs inside Get, so the switch is turned off after the update has begun and before it
  // has an answer.
  client.hook = [this] { ASSERT_TRUE(store_.SetAuto(false).ok()); };
  auto r = store_.Update(Context::Background(), client);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Orbit updates were turned off.");
  // The fetched set carries a new name, so an unchanged file shows that the answer was thrown
  // away.
  EXPECT_EQ(Get("satellites.tle"), kIssText);
  const UpdateState st = store_.State();
  EXPECT_FALSE(st.auto_update);
  // The update still records its outcome, but must not turn the switch on again or count as a
  // success.
  EXPECT_EQ(st.last_error, "Orbit updates were turned off.");
  EXPECT_TRUE(st.last_ok.IsZero());
}

// A client whose answer waits until the test lets it go.
class GateClient : public OrbitClient {
 public:
  // A promise gives out its future only once, so one gate can serve just one GateClient; a second
  // on the same gate would throw. The shared future lets the const Get wait, and more than once.
  explicit GateClient(std::shared_ptr<std::promise<void>> gate)
      : gate_(gate->get_future().share()) {}
  Result<OrbitReply> Get(const Context&, const std::string&,
                         size_t) const override {
    gate_.wait();
    return OrbitReply{200, kIssText, std::nullopt};
  }

 private:
  std::shared_future<void> gate_;
};

TEST_F(StoreTest, OneBackgroundUpdateAtATime) {
  auto gate = std::make_shared<std::promise<void>>();
  std::promise<Result<void>> done;
  int made = 0;
  auto maker = [&]() -> std::unique_ptr<OrbitClient> {
    // Counts the clients made, which shows how many updates really started.
    ++made;
    return std::make_unique<GateClient>(gate);
  };
  // After what its update uses: the runner joins the update when it goes.
  UpdateRunner runner;

  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  EXPECT_FALSE(runner.StartIfDue(store_, nullptr));  // not due: off
  ASSERT_TRUE(store_.SetAuto(true).ok());
  ASSERT_TRUE(runner.StartIfDue(
      store_, maker, [&](const Result<void>& r) { done.set_value(r); }));
  EXPECT_TRUE(runner.Running());
  // Due still (the first has not finished), but one is running.
  EXPECT_TRUE(store_.UpdateDue());
  EXPECT_FALSE(runner.StartIfDue(store_, maker));
  EXPECT_FALSE(runner.StartIfDue(store_, maker));
  gate->set_value();
  // Blocks until the runner's callback has delivered the result. By then the runner must already
  // say that it is idle, as the next check expects.
  auto result = done.get_future().get();
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(runner.Running());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(store_.State().last_ok, now_);
  EXPECT_FALSE(runner.StartIfDue(store_, maker));  // done for 24 hours
}

TEST_F(StoreTest, ARunnerThatGoesWaitsForItsUpdate) {
  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  ASSERT_TRUE(store_.SetAuto(true).ok());
  auto gate = std::make_shared<std::promise<void>>();
  // Declared outside the block so that it outlives the runner, whose callback writes to it.
  std::atomic<bool> finished{false};
  {
    // Lets the update answer only once the runner is being destroyed.
    std::jthread releaser;
    // Declared after releaser and so destroyed before it. The runner's destructor has to wait for
    // the update while the releasing thread is still alive to open the gate.
    UpdateRunner runner;
    ASSERT_TRUE(runner.StartIfDue(
        store_, [gate] { return std::make_unique<GateClient>(gate); },
        [&](const Result<void>& r) {
          EXPECT_TRUE(r.ok());
          finished = true;
        }));
    releaser = std::jthread([gate] {
      // Gives the main thread time to reach the runner's destructor while the update is still
      // waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate->set_value();
    });
  }
  // The block was left only after the runner was gone, so the update and its callback must have
  // finished by now.
  EXPECT_TRUE(finished);
  EXPECT_EQ(store_.State().last_ok, now_);
}

TEST_F(StoreTest, AStartThatRacesTheEndOfAnUpdateDoesNotRepeatIt) {
  ASSERT_TRUE(store_.SetTLEs(kIssText).ok());
  ASSERT_TRUE(store_.SetAuto(true).ok());
  auto gate = std::make_shared<std::promise<void>>();
  std::promise<Result<void>> done;
  // Atomic because the maker may be called from the test's thread and from the second starter's
  // thread.
  std::atomic<int> made{0};
  auto maker = [&]() -> std::unique_ptr<OrbitClient> {
    // A second update, were one started, fails as unreachable.
    if (++made > 1) return nullptr;
    return std::make_unique<GateClient>(gate);
  };
  UpdateRunner runner;
  ASSERT_TRUE(runner.StartIfDue(
      store_, maker, [&](const Result<void>& r) { done.set_value(r); }));

  // A second start whose clock is held back: had it read the record before
  // the first update finished, it would still take the update for due.
  std::promise<void> asked;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> asked_once{false};
  // A copy on the same folder: it shares the files with store_ but has its own clock.
  Store late = store_;
  late.now = [&, answered] {
    // The clock may be read more than once, but a promise accepts a value only once; the exchange
    // lets just the first call set it.
    if (!asked_once.exchange(true)) asked.set_value();
    // Holds the second start at its first look at the time until the test answers.
    answered.wait();
    return now_;
  };
  // Needs a thread of its own, since the call may block in the held clock while this thread lets
  // the first update finish.
  auto second = std::async(std::launch::async,
                           [&] { return runner.StartIfDue(late, maker); });
  // The wait is limited because the second start need not reach the clock while the first update
  // runs; waiting without end for that could hang the test.
  asked.get_future().wait_for(std::chrono::milliseconds(200));
  gate->set_value();
  // The first update is complete and recorded before the held clock is let go, so the second start
  // gets its time only after the success.
  ASSERT_TRUE(done.get_future().get().ok());
  answer.set_value();
  // Whichever way the two interleave, the second start must see the finished update and decline.
  EXPECT_FALSE(second.get());
  // Waits until the runner is idle, so that an update started by mistake would have been counted
  // before made is checked.
  while (runner.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace brm::satpass
