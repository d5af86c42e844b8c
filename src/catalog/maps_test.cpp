/*
 * Checks the map and phone records, the words for map kinds and OrderMaps on small hand-made
 * values, without the embedded documents or Parse(). Map() fills just the fields that the normal
 * form and the ordering work with, plus a name, and Ids() reduces a result to its ids, so that an
 * expected order can be written as a short list.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace brm::catalog {
namespace {

// kind nullopt: a record that names no kind.
MapPack Map(std::string id, std::string region, std::optional<MapKind> kind,
            std::string group) {
  MapPack m;
  m.id = std::move(id);
  m.region = std::move(region);
  if (kind) m.kind = *kind;
  m.group = std::move(group);
  // Uses m.id because the parameter id has been moved from.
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
  EXPECT_EQ(n.kind, MapKind::kRoad);
  EXPECT_EQ(n.region, "x");
  EXPECT_EQ(n.attribution, kStreetAttribution);

  MapPack terrain = Map("x-terrain", "x", MapKind::kTerrain, "G");
  // The gap must stay visible: Parse() refuses a terrain map by its empty attribution.
  EXPECT_EQ(terrain.Normal().attribution, "");

  MapPack own = Map("x", "x", MapKind::kRoad, "G");
  own.attribution = "Own credit";
  EXPECT_EQ(own.Normal().attribution, "Own credit");
}

TEST(MapPackTest, LicenceFollowsTheNormalKind) {
  // The kind defaults to road in the record itself, so Licence() gives the right answer without a
  // call to Normal() first.
  EXPECT_EQ(Map("x", "", std::nullopt, "G").Licence(), "ODbL");
  EXPECT_EQ(Map("x", "x", MapKind::kRoadLight, "G").Licence(), "ODbL");
  EXPECT_EQ(Map("x", "x", MapKind::kTerrain, "G").Licence(),
            "CC BY 4.0 and others; see attribution");
}

TEST(MapPackTest, PackCarriesTheDownloadFields) {
  MapPack m = Map("x-terrain", "x", MapKind::kTerrain, "Europe");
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

// The words are the document's own, and the web pages show them as such.
TEST(CatalogWordsTest, KindsRoundTrip) {
  for (MapKind k : {MapKind::kOverview, MapKind::kRoadLight, MapKind::kRoad,
                    MapKind::kTerrain}) {
    EXPECT_EQ(ParseMapKind(KindName(k)), k);
  }
  EXPECT_EQ(KindName(MapKind::kRoadLight), "road-light");
  // Words match exactly, so a capital letter or an underscore in place of the hyphen is refused.
  // The empty word is refused as well; it is the catalogue parser that reads a missing kind as
  // road.
  for (const char* word : {"", "Chat", "road_light", "Terrain", "sat"}) {
    EXPECT_FALSE(ParseMapKind(word)) << word;
  }
}

TEST(PhoneFileTest, PackTakesTheGivenId) {
  // Filled by position: label, file, url, size, sha256. Swapping two string members of the struct
  // would still compile and give wrong records here.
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
      Map("a-terrain", "a", MapKind::kTerrain, "Africa"),
      Map("b", "b", MapKind::kRoad, "Africa"),
      Map("a", "a", MapKind::kRoad, "Africa"),
      Map("n", "n", MapKind::kRoad, "North America"),
      Map("a-light", "a", MapKind::kRoadLight, "Africa"),
      Map("us-highways", "us-highways", MapKind::kOverview, "North America"),
      Map("b-light", "b", MapKind::kRoadLight, "Africa"),
      Map("n-light", "n", MapKind::kRoadLight, "North America"),
  };
  // Africa appears first, so its maps lead. Region a takes position 0 from its terrain map and b
  // position 1, so all of a's maps precede b's, each region running light, road, terrain. In the
  // second group the overview map moves ahead of region n, although n came earlier in the input.
  EXPECT_EQ(Ids(OrderMaps(maps)),
            (std::vector<std::string>{"a-light", "a", "a-terrain", "b-light",
                                      "b", "us-highways", "n-light", "n"}));
}

TEST(OrderMapsTest, EqualMapsKeepTheirOrderAndComeBackNormal) {
  std::vector<MapPack> maps = {
      Map("o2", "o2", MapKind::kOverview, "G"),
      Map("x", "", std::nullopt, "G"),
      Map("o1", "o1", MapKind::kOverview, "G"),
  };
  std::vector<MapPack> out = OrderMaps(maps);
  // The two overview maps compare as equal, so o2 stays ahead of o1 against the order of their
  // names, and x drops behind both.
  EXPECT_EQ(Ids(out), (std::vector<std::string>{"o2", "o1", "x"}));
  EXPECT_EQ(out[2].kind, MapKind::kRoad);
  EXPECT_EQ(out[2].region, "x");
}

TEST(OrderMapsTest, RegionOrderSpansGroups) {
  // The region list is one over all groups: a region first seen in another
  // group keeps its earlier place.
  std::vector<MapPack> maps = {
      Map("r2", "r2", MapKind::kRoad, "G1"),
      Map("r1", "r1", MapKind::kRoad, "G2"),
      Map("r2-terrain", "r2", MapKind::kTerrain, "G2"),
  };
  // r2 takes position 0 in G1 and r1 position 1 in G2. Within G2 the terrain map of r2 therefore
  // comes before r1, although r1 stands first there in the input.
  EXPECT_EQ(Ids(OrderMaps(maps)),
            (std::vector<std::string>{"r2", "r2-terrain", "r1"}));
}

}  // namespace
}  // namespace brm::catalog
