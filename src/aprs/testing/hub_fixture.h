// A hub over a FakeLink and a FakeClock in a fresh folder, for the hub's
// tests.
#ifndef BRM_APRS_TESTING_HUB_FIXTURE_H_
#define BRM_APRS_TESTING_HUB_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aprs/hub.h"
#include "aprs/testing/fakes.h"
#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace brm::aprs::testing {

// The station of that id in list, or nullptr.
inline const Station* FindStation(const std::vector<Station>& list,
                                  const std::string& id) {
  for (const Station& s : list) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// A settings change named member by member: Change().Lat(1).Lon(2).
class Change {
 public:
  Change& Lat(double v) { return Set(c_.lat, v); }
  Change& Lon(double v) { return Set(c_.lon, v); }
  Change& ClearPosition() { return Set(c_.clear_position, true); }
  Change& MaxAgeMin(int64_t v) { return Set(c_.max_age_min, v); }
  Change& Path(std::vector<std::string> v) {
    return Set(c_.path, std::move(v));
  }
  Change& SatMode(bool v) { return Set(c_.sat_mode, v); }
  Change& BeaconMin(int64_t v) { return Set(c_.beacon_min, v); }
  Change& TCPHost(std::string v) { return Set(c_.tcp_host, std::move(v)); }
  operator const SettingsChange&() const { return c_; }  // NOLINT

 private:
  template <typename M, typename V>
  Change& Set(M& member, V v) {
    member = std::move(v);
    return *this;
  }
  SettingsChange c_;
};

class HubFixture : public ::testing::Test {
 protected:
  // A new hub on the fixture's folder (loading whatever aprs.json holds).
  void Make(bool tx_permitted = true) {
    hub_.reset();
    auto link = std::make_unique<FakeLink>();
    link_ = link.get();
    hub_ = NewHub(dir_.path(), std::move(link), tx_permitted);
    hub_->SetClock(clock_.Fn());
  }
  void WriteSettings(const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(dir_.File("aprs.json"), text).ok());
  }
  std::string SettingsFile() const {
    Result<std::string> r = ReadFile(dir_.File("aprs.json"));
    return r.ok() ? *r : "";
  }
  // Opens the gate as K1ABC-7 and reports the link connected.
  void OpenAndConnect() {
    ASSERT_TRUE(hub_->SetGate("K1ABC", 7, true).ok());
    hub_->Connected();
  }

  brm::testutil::TempDir dir_;
  FakeClock clock_;
  FakeLink* link_ = nullptr;  // owned by hub_
  std::unique_ptr<Hub> hub_;
};

}  // namespace brm::aprs::testing

#endif  // BRM_APRS_TESTING_HUB_FIXTURE_H_
