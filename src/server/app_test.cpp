/*
 * Compares the whole JSON text of a download offer, first with few fields set and then with all of
 * them, so the order of the keys counts as well as their values.
 */
#include "server/app.h"

#include <gtest/gtest.h>

namespace brm::server {
namespace {

TEST(DeviceOfferTest, JSONLeavesOutWhatIsEmpty) {
  DeviceOffer bare;
  bare.id = "granite";
  bare.label = "Granite 3B";
  bare.size = 2000000000;
  bare.state = "available";
  EXPECT_EQ(json::Dump(bare.ToJSON()),
            "{\"id\":\"granite\",\"label\":\"Granite 3B\",\"size\":2000000000,"
            "\"have\":0,\"state\":\"available\"}");

  // The copy keeps id, label and size, so the second text differs only by the fields set below.
  DeviceOffer full = bare;
  full.group = "Europe";
  full.region = "alps";
  full.kind = "road";
  full.have = 5;
  full.state = "failed";
  full.error = "disk full";
  full.note = "Wi-Fi only";
  full.metered = true;
  full.offline = true;
  EXPECT_EQ(json::Dump(full.ToJSON()),
            "{\"id\":\"granite\",\"label\":\"Granite 3B\",\"group\":\"Europe\","
            "\"region\":\"alps\",\"kind\":\"road\",\"size\":2000000000,"
            "\"have\":5,\"state\":\"failed\",\"error\":\"disk full\","
            "\"note\":\"Wi-Fi only\",\"metered\":true,\"offline\":true}");
}

}  // namespace
}  // namespace brm::server
