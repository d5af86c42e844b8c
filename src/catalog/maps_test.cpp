#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace brm::catalog {
namespace {

MapPack Map(std::string id, std::string region, std::string kind,
            std::string group) {
  MapPack m;
  m.id = std::move(id);
  m.region = std::move(region);
  m.kind = std::move(kind);
  m.group = std::move(group);
  m.name = "Name of " + m.id;
  return m;
}

std::vector<std::string> Ids(const std::vector<MapPack>& maps) {
  std::vector<std::string> ids;
  for (const MapPack& m : maps) ids.push_back(m.id);
  return ids;
}

TEST(MapPackTest, NormalFillsKindRegionAndAttribution) {
  MapPack bare;
  bare.id = "x";
  MapPack n = bare.Normal();
  EXPECT_EQ(n.kind, "road");
  EXPECT_EQ(n.region, "x");
  EXPECT_EQ(n.attribution, kStreetAttribution);

  MapPack terrain = Map("x-terrain", "x", "terrain", "G");
  EXPECT_EQ(terrain.Normal().attribution, "");

  MapPack own = Map("x", "x", "road", "G");
  own.attribution = "Own credit";
  EXPECT_EQ(own.Normal().attribution, "Own credit");
}

TEST(MapPackTest, LicenceFollowsTheNormalKind) {
  EXPECT_EQ(Map("x", "", "", "G").Licence(), "ODbL");
  EXPECT_EQ(Map("x", "x", "road-light", "G").Licence(), "ODbL");
  EXPECT_EQ(Map("x", "x", "terrain", "G").Licence(),
            "CC BY 4.0 and others; see attribution");
}

TEST(MapPackTest, PackCarriesTheDownloadFields) {
  MapPack m = Map("x-terrain", "x", "terrain", "Europe");
  m.file = "x-terrain.pmtiles";
  m.url = "https://maps.example.org/x-terrain.pmtiles";
  m.size = 42;
  m.sha256 = std::string(64, 'b');
  Pack p = m.Pack();
  EXPECT_EQ(p.id, "x-terrain");
  EXPECT_EQ(p.name, m.name);
  EXPECT_EQ(p.topic, "Europe");
  EXPECT_EQ(p.file, m.file);
  EXPECT_EQ(p.url, m.url);
  EXPECT_EQ(p.size, 42);
  EXPECT_EQ(p.sha256, m.sha256);
  EXPECT_EQ(p.licence, "CC BY 4.0 and others; see attribution");
  EXPECT_EQ(p.date, "");
  EXPECT_EQ(p.shelf, "");
}

TEST(PhoneFileTest, PackTakesTheGivenId) {
  PhoneFile f{"Small", "a.gguf", "https://r.example/a", 7,
              std::string(64, 'c')};
  Pack p = f.Pack("phone/a");
  EXPECT_EQ(p.id, "phone/a");
  EXPECT_EQ(p.name, "Small");
  EXPECT_EQ(p.file, "a.gguf");
  EXPECT_EQ(p.size, 7);
  EXPECT_EQ(p.topic, "");
  EXPECT_EQ(p.licence, "");
}

TEST(OrderMapsTest, EmptyListStaysEmpty) { EXPECT_TRUE(OrderMaps({}).empty()); }

TEST(OrderMapsTest, GroupsThenOverviewThenRegionThenKind) {
  std::vector<MapPack> maps = {
      Map("a-terrain", "a", "terrain", "Africa"),
      Map("b", "b", "road", "Africa"),
      Map("a", "a", "road", "Africa"),
      Map("n", "n", "road", "North America"),
      Map("a-light", "a", "road-light", "Africa"),
      Map("us-highways", "us-highways", "overview", "North America"),
      Map("b-light", "b", "road-light", "Africa"),
      Map("n-light", "n", "road-light", "North America"),
  };
  EXPECT_EQ(Ids(OrderMaps(maps)),
            (std::vector<std::string>{"a-light", "a", "a-terrain", "b-light",
                                      "b", "us-highways", "n-light", "n"}));
}

TEST(OrderMapsTest, EqualMapsKeepTheirOrderAndComeBackNormal) {
  std::vector<MapPack> maps = {
      Map("o2", "o2", "overview", "G"),
      Map("x", "", "", "G"),
      Map("o1", "o1", "overview", "G"),
  };
  std::vector<MapPack> out = OrderMaps(maps);
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"o2", "o1", "x"}));
  EXPECT_EQ(out[2].kind, "road");
  EXPECT_EQ(out[2].region, "x");
}

TEST(OrderMapsTest, RegionOrderSpansGroups) {
  // The region list is one over all groups: a region first seen in another
  // group keeps its earlier place.
  std::vector<MapPack> maps = {
      Map("r2", "r2", "road", "G1"),
      Map("r1", "r1", "road", "G2"),
      Map("r2-terrain", "r2", "terrain", "G2"),
  };
  EXPECT_EQ(Ids(OrderMaps(maps)),
            (std::vector<std::string>{"r2", "r2-terrain", "r1"}));
}

}  // namespace
}  // namespace brm::catalog
