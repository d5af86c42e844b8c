// The shipped catalogue: the embedded documents load, hold what the program
// promises (counts, order, hosts) and are the files of the source tree.
#include <gtest/gtest.h>

#include <set>

#include "base/files.h"
#include "base/url.h"
#include "catalog/catalog.h"
#include "embedded/catalog.h"

namespace brm::catalog {
namespace {

// Loads the catalogue afresh for each test. A failed load is a fatal assertion in SetUp, so the
// test body does not run on an empty cat_.
class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Catalog> c = Load();
    ASSERT_TRUE(c.ok()) << c.error().text();
    cat_ = std::move(c).value();
  }
  Catalog cat_;
};

// Turns a URL that does not parse into an empty host, so that the tests compare plain strings and
// need not handle a Result.
std::string Host(const std::string& url) {
  Result<URL> u = ParseURL(url);
  return u.ok() ? u->Hostname() : "";
}

TEST_F(DocumentsTest, EmbeddedDocumentsAreTheSourceFiles) {
  for (const char* name : {"models.json", "content.json"}) {
    // The path is relative: the test has to run two levels below the directory that holds
    // catalog/.
    Result<std::string> disk = ReadFile(std::string("../../catalog/") + name);
    ASSERT_TRUE(disk.ok()) << disk.error().text();
    auto embedded = documents::Files().Find(name);
    ASSERT_TRUE(embedded.has_value()) << name;
    EXPECT_EQ(*embedded, *disk) << name;
  }
  // The loop checks the two known names; the count catches a further embedded file that nobody
  // listed.
  EXPECT_EQ(documents::Files().size(), 2u);
}

TEST_F(DocumentsTest, ModelsInOrder) {
  std::vector<std::string> ids;
  for (const Model& m : cat_.models) ids.push_back(m.id);
  // The indexes below count from 0 in this list, so models[8] is olmo-3-7b and models[10] the
  // guardian. Adding or moving a model means updating both, and may change which chat model is the
  // default.
  EXPECT_EQ(ids,
            (std::vector<std::string>{
                "granite4.2-3b", "granite4-350m-h", "granite4.2-30b",
                "mistral-small3.2-24b", "devstral-small-2-24b", "gpt-oss-20b",
                "gpt-oss-120b", "ministral-3-8b", "olmo-3-7b", "phi4-mini-3.8b",
                "granite4.1-guardian-8b", "granite-embedding-278m"}));
  EXPECT_EQ(cat_.models[0].ollama, "granite4.2:3b");
  EXPECT_EQ(cat_.models[8].ollama, "olmo-3:7b-instruct");
  EXPECT_EQ(cat_.models[10].role, "guard");
  EXPECT_EQ(cat_.models[11].role, "embed");
  EXPECT_EQ(cat_.models[9].licence, "MIT");
  int phones = 0;
  for (const Model& m : cat_.models) {
    if (!m.phone) continue;
    ++phones;
    // Phone files come from the second mirror, so the order of the mirrors list is part of what
    // these tests fix.
    EXPECT_EQ(Host(m.phone->url), cat_.mirrors[1]) << m.id;
    EXPECT_NE(m.phone->url.find("/v2/library/"), std::string::npos);
    // The digest stands both in the URL and in sha256; this catches an edit that changes just one
    // of them.
    EXPECT_TRUE(m.phone->url.ends_with("/blobs/sha256:" + m.phone->sha256));
  }
  EXPECT_EQ(phones, 3);
  ASSERT_TRUE(cat_.models[1].phone.has_value());
  EXPECT_EQ(cat_.models[1].phone->label, "Granite 4.0 Nano (small)");
  EXPECT_EQ(cat_.models[1].phone->file, "granite4-350m-h.gguf");
}

TEST_F(DocumentsTest, PacksInOrderOnTheZimMirror) {
  // Fatal on a mismatch, because packs[22] and back() would be undefined behaviour on a list that
  // is too short.
  ASSERT_EQ(cat_.packs.size(), 39u);
  EXPECT_EQ(cat_.packs.front().id, "wikipedia-en-mini");
  EXPECT_EQ(cat_.packs[22].id, "ready-gov");
  EXPECT_EQ(cat_.packs[22].name, "Ready.gov (US disaster preparedness)");
  EXPECT_EQ(cat_.packs.back().id, "chemistry-qa");
  for (const Pack& p : cat_.packs) {
    // Parse() accepts a pack from any listed mirror; the narrower rule that packs use the first
    // one is checked here.
    EXPECT_EQ(Host(p.url), cat_.mirrors[0]) << p.id;
    EXPECT_TRUE(p.url.ends_with("/" + p.file)) << p.id;
    EXPECT_TRUE(ShelfOf(p.shelf).has_value()) << p.id;
  }
  // Fatal when missing, since the next line dereferences what the same lookup returns.
  ASSERT_TRUE(cat_.Pack("ham-radio-qa").has_value());
  EXPECT_EQ(cat_.Pack("ham-radio-qa")->shelf, "radio");
  EXPECT_NE(cat_.Pack("ifixit")->url.find("/zim/ifixit/"), std::string::npos);
}

TEST_F(DocumentsTest, Bundles) {
  std::vector<std::string> ids;
  std::vector<size_t> sizes;
  for (const Bundle& b : cat_.bundles) {
    ids.push_back(b.id);
    sizes.push_back(b.packs.size());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"starter", "essentials", "full",
                                           "rebuild"}));
  // Paired with the ids by position, so "full" has 28 packs. Parse() refuses a repeated pack, so
  // each size counts distinct packs.
  EXPECT_EQ(sizes, (std::vector<size_t>{6, 13, 28, 13}));
  EXPECT_EQ(cat_.Bundle("starter")->packs,
            (std::vector<std::string>{
                "wikipedia-en-knots", "nhs-medicines", "usda-home-canning",
                "medical-sciences-qa", "ham-radio-qa", "military-medicine"}));
}

TEST_F(DocumentsTest, MapsAndRegions) {
  ASSERT_EQ(cat_.maps.size(), 213u);
  const MapPack& first = cat_.maps.front();
  EXPECT_EQ(first.id, "us-highways");
  EXPECT_EQ(first.kind, MapKind::kOverview);
  EXPECT_EQ(first.group, "North America");
  EXPECT_EQ(first.bbox, (std::vector<double>{-125.0, 24.3, -66.9, 49.5}));

  std::vector<std::string> groups;
  std::set<std::string> regions;
  int terrain = 0;
  // Starts at 1 to pass over the overview map, whose group would otherwise put North America ahead
  // of Africa in the list of groups.
  for (size_t i = 1; i < cat_.maps.size(); ++i) {
    const MapPack& m = cat_.maps[i];
    // A group is noted whenever it differs from the one before, so a group split into two runs
    // would be listed twice and fail the comparison below.
    if (groups.empty() || groups.back() != m.group) groups.push_back(m.group);
    regions.insert(m.region);
    EXPECT_EQ(Host(m.url), cat_.mirrors[3]) << m.id;
    EXPECT_NE(m.url.find("/maps/20261027/"), std::string::npos) << m.id;
    if (m.kind == MapKind::kTerrain) {
      ++terrain;
      EXPECT_NE(m.attribution.find("Copernicus WorldDEM-30"),
                std::string::npos);
    } else {
      EXPECT_EQ(m.attribution, kStreetAttribution) << m.id;
    }
  }
  EXPECT_EQ(groups, (std::vector<std::string>{
                        "Africa", "Antarctica", "Asia", "Europe", "Middle East",
                        "North America", "Oceania", "South America"}));
  // The counts fit together: 71 regions with a light and a road map each make 142, the 70 terrain
  // maps bring that to 212, and the overview map makes 213. Antarctica is the region without a
  // terrain map.
  EXPECT_EQ(regions.size(), 71u);
  EXPECT_EQ(terrain, 70);
  EXPECT_FALSE(cat_.Map("antarctica-terrain").has_value());
  EXPECT_TRUE(cat_.Map("antarctica-light").has_value());
  // Each region as road-light, road, terrain.
  EXPECT_EQ(cat_.maps[1].id, "central-africa-light");
  EXPECT_EQ(cat_.maps[2].id, "central-africa");
  EXPECT_EQ(cat_.maps[3].id, "central-africa-terrain");
}

TEST_F(DocumentsTest, DisplayOrderPutsNorthAmericaFirst) {
  // The overview map stands first in the document and belongs to North America, so that group is
  // the first to appear and is displayed first, though the regional maps begin with Africa.
  std::vector<MapPack> ordered = OrderMaps(cat_.maps);
  ASSERT_EQ(ordered.size(), 213u);
  EXPECT_EQ(ordered[0].id, "us-highways");
  EXPECT_EQ(ordered[1].id, "us-alaska-light");
  EXPECT_EQ(ordered[2].id, "us-alaska");
  EXPECT_EQ(ordered[3].id, "us-alaska-terrain");
  // Index 64: the overview map and 21 regions of three maps each fill places 0 to 63, so the next
  // map opens the second group.
  EXPECT_EQ(ordered[1 + 21 * 3].group, "Africa");
  EXPECT_EQ(ordered.back().id, "south-america-north-terrain");
}

TEST_F(DocumentsTest, FourMirrorsEachWithARole) {
  ASSERT_EQ(cat_.mirrors.size(), 4u);
  std::set<std::string> named;
  for (const Pack& p : cat_.packs) named.insert(Host(p.url));
  for (const MapPack& m : cat_.maps) named.insert(Host(m.url));
  for (const Model& m : cat_.models) {
    if (m.phone) named.insert(Host(m.phone->url));
  }
  // The object-storage host is a mirror that no URL names: downloads are
  // redirected there.
  EXPECT_EQ(named.count(cat_.mirrors[2]), 0u);
  // One host each for packs, maps and phone files; together with the unnamed one that accounts for
  // all four mirrors.
  EXPECT_EQ(named.size(), 3u);
}

}  // namespace
}  // namespace brm::catalog
