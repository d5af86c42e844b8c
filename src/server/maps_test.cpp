/*
 * Checks how a folder of PMTiles archives becomes the list of maps, how a map name leads to an
 * open reader, and how the reader cache follows files that change on disk. The tests write small
 * archives into a temporary folder, then call the listing, MapReader or the cache on them. Listing
 * tests share a fixture with an empty catalogue, which has to be filled before the listing is
 * taken. Cache tests build the cache in their own body, so each sets its retiring delay and
 * decides when it is destroyed.
 */
#include "server/maps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "server/map_cache.h"
#include "server/testing/map_files.h"

namespace brm::server {
namespace {

using testing::Covering;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using testing::MapFile;
using ::testing::StartsWith;
using testing::WithMetadata;
using testing::WithTile;
using testing::WriteMap;

// A known ending gives the kind and what precedes it the region: "alps-terrain" splits into "alps"
// and kTerrain. Without one, the whole name is the region and the kind is kRoad.
TEST(SplitNameTest, KindSuffixes) {
  struct Case {
    const char* name;
    const char* region;
    MapKind kind;
  } cases[] = {
      {"x-light", "x", MapKind::kRoadLight},
      {"alps-terrain", "alps", MapKind::kTerrain},
      {"portugal-highways", "portugal", MapKind::kOverview},
      {"lisbon", "lisbon", MapKind::kRoad},
      // A suffix alone is a name, not a kind.
      {"-light", "-light", MapKind::kRoad},
      {"x-lighter", "x-lighter", MapKind::kRoad},
      {"", "", MapKind::kRoad},
  };
  for (const Case& c : cases) {
    NameParts p = SplitName(c.name);
    EXPECT_EQ(p.region, c.region) << c.name;
    EXPECT_EQ(p.kind, c.kind) << c.name;
  }
}

// Elevation takes both a PNG or WebP tile type and a hint, from the name or the metadata. The "x"
// rows have no hint in the name, so the metadata alone decides them, and "TERRARIUM" shows that
// its case does not matter.
TEST(IsTerrainDEMTest, RasterTypesAndHints) {
  struct Case {
    const char* name;
    const char* metadata;
    pmtiles::TileFormat type;
    bool want;
  } cases[] = {
      {"x-terrain", "{}", pmtiles::TileFormat::kPng, true},
      {"x-terrain", "{}", pmtiles::TileFormat::kWebp, true},
      {"x", R"({"name":"Mapterhorn"})", pmtiles::TileFormat::kWebp, true},
      {"x", R"({"encoding":"TERRARIUM"})", pmtiles::TileFormat::kPng, true},
      {"x", "{}", pmtiles::TileFormat::kPng, false},
      // JPEG and AVIF tiles are never elevation, whatever they say.
      {"x-terrain", "terrarium", pmtiles::TileFormat::kJpeg, false},
      {"x-terrain", "terrarium", pmtiles::TileFormat::kAvif, false},
      {"x-terrain", "terrarium", pmtiles::TileFormat::kMvt, false},
  };
  for (const Case& c : cases) {
    pmtiles::Header h;
    h.TileType = c.type;
    EXPECT_EQ(IsTerrainDEM(c.name, c.metadata, h), c.want)
        << c.name << " " << c.metadata;
  }
}

class InstalledMapsTest : public ::testing::Test {
 protected:
  std::vector<MapInfo> List() { return InstalledMaps(dir_, cat_, cache_); }
  // The result points into maps, so the list must outlive it. A missing name records a failure and
  // returns null but does not end the test; an ASSERT_NE on the result does.
  const MapInfo* Find(const std::vector<MapInfo>& maps,
                      const std::string& name) {
    for (const MapInfo& m : maps) {
      if (m.name == name) return &m;
    }
    ADD_FAILURE() << name << " is not listed";
    return nullptr;
  }

  // Must stay above dir_, whose initialiser calls it: members are initialised in declaration
  // order.
  testutil::TempDir tmp_;
  std::string dir_ = tmp_.File("maps");
  catalog::Catalog cat_;
  MapCache cache_;
};

// Of the six files four are listed: ".hidden" and notes.txt are left out, while ".pmtiles" appears
// under the empty name.
TEST_F(InstalledMapsTest, NamesThatCannotBeShownGetTheRenameProblem) {
  WriteMap(dir_, ".hidden.pmtiles", {});
  WriteMap(dir_, ".pmtiles", {});
  WriteMap(dir_, "assets.pmtiles", {});
  // Needs a case-sensitive file system; elsewhere this would be the same file as assets.pmtiles
  // and one entry would be missing.
  WriteMap(dir_, "Assets.pmtiles", {});
  WriteMap(dir_, "bad name.pmtiles", {});
  // The content is the same as that of the archives above, so only the file's ending can keep it
  // off the list.
  WriteMap(dir_, "notes.txt", {});
  const auto maps = List();
  std::vector<std::string> names;
  for (const MapInfo& m : maps) names.push_back(m.name);
  // Sorted by region in byte order: "" < "Assets" < "assets" < "bad name".
  EXPECT_THAT(names, ElementsAre("", "Assets", "assets", "bad name"));
  const std::string rename =
      "Rename the file: use letters, digits, dots, dashes and underscores "
      "(not \"assets\").";
  EXPECT_EQ(maps[0].problem, rename);
  EXPECT_EQ(maps[1].problem, "");
  EXPECT_EQ(maps[2].problem, rename);
  EXPECT_EQ(maps[3].problem, rename);
  EXPECT_GT(maps[2].size, 127);  // the size is known even so
}

TEST_F(InstalledMapsTest, KindsTitlesAndProblemsFromTheArchive) {
  // An MVT archive named like terrain is a road map of that region.
  WriteMap(dir_, "x-terrain.pmtiles", {});
  // Terrarium WebP without a name: terrain, titled by region and kind.
  WriteMap(dir_, "y.pmtiles",
           testing::OfType(4, R"({"description":"Terrarium DEM"})"));
  WriteMap(dir_, "photo.pmtiles", testing::OfType(3));
  // The key is spelled NAME, yet the title comes out as "Alps": keys match whatever their case.
  WriteMap(dir_, "named.pmtiles",
           WithMetadata(R"({"NAME":"Alps","description":"Summits",)"
                        R"("attribution":"<a href=\"https://x\">X</a>"})"));
  // This metadata name is not used as a title. The map falls back to its file name, or to the
  // catalogue's name for the file, as lisbon-light does.
  WriteMap(dir_, "basemap.pmtiles",
           WithMetadata(R"({"name":"Protomaps Basemap"})"));
  WriteMap(dir_, "lisbon-light.pmtiles",
           WithMetadata(R"({"name":"Protomaps Basemap"})"));
  WriteMap(dir_, "odd.pmtiles", WithMetadata(R"({"name":5})"));
  WriteMap(dir_, "listed.pmtiles", WithMetadata("[1,2]"));
  ASSERT_TRUE(
      WriteFileAtomic(dir_ + "/broken.pmtiles", std::string(200, 'x')).ok());
  // The pack is matched by its file name and lends the map its title.
  catalog::MapPack lisbon;
  lisbon.name = "Lisbon (light)";
  lisbon.file = "lisbon-light.pmtiles";
  cat_.maps.push_back(lisbon);

  const auto maps = List();
  const MapInfo* x = Find(maps, "x-terrain");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind, MapKind::kRoad);
  EXPECT_EQ(x->region, "x");
  EXPECT_EQ(x->title, "x-terrain");
  EXPECT_EQ(x->problem, "");

  const MapInfo* y = Find(maps, "y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->kind, MapKind::kTerrain);
  EXPECT_EQ(y->title, "y terrain and contours");
  EXPECT_EQ(y->description, "Terrarium DEM");
  EXPECT_EQ(y->tile_type, pmtiles::TileFormat::kWebp);

  const MapInfo* photo = Find(maps, "photo");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->problem,
            "This file holds raster tiles; Brindlemarsh shows vector (MVT) "
            "maps and Terrarium terrain.");
  EXPECT_EQ(photo->max_zoom, 14);  // still filled in

  const MapInfo* named = Find(maps, "named");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->title, "Alps");
  EXPECT_EQ(named->description, "Summits");
  EXPECT_EQ(named->attribution, "<a href=\"https://x\">X</a>");
  // The order is west, south, east, north, and the array keeps it: index 0 is -10, index 3 is 45.
  EXPECT_EQ(named->bounds_text, "-10.00000,35.00000,5.00000,45.00000");
  EXPECT_EQ(named->bounds[0], -10);
  EXPECT_EQ(named->bounds[3], 45);

  EXPECT_EQ(Find(maps, "basemap")->title, "basemap");
  EXPECT_EQ(Find(maps, "lisbon-light")->title, "Lisbon (light)");
  // Metadata that does not decode as the object changes nothing.
  EXPECT_EQ(Find(maps, "odd")->title, "odd");
  EXPECT_EQ(Find(maps, "listed")->title, "listed");

  const MapInfo* broken = Find(maps, "broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_THAT(broken->problem, StartsWith(dir_ + "/broken.pmtiles: "));
  EXPECT_THAT(broken->problem,
              EndsWith("pmtiles: not a valid PMTiles v3 archive"));
}

// Kinds do not sort by spelling: b-light comes before b-highways, which byte order would reverse.
TEST_F(InstalledMapsTest, SortedByRegionThenKindWithTheTerrainUnderEachMap) {
  // Terrain a-terrain (0..10 east) lies under b and c; d only touches it.
  WriteMap(dir_, "a-terrain.pmtiles", Covering(0, 0, 10, 10, 2));
  // Shares 5..10 with a-terrain and 5..6 with z-terrain, so both lie under it.
  WriteMap(dir_, "b.pmtiles", Covering(5, 5, 15, 15));
  // Shares 0..1 with a-terrain but ends before z-terrain begins at 4.
  WriteMap(dir_, "b-light.pmtiles", Covering(-5, -5, 1, 1));
  WriteMap(dir_, "b-highways.pmtiles", Covering(20, 20, 30, 30));
  WriteMap(dir_, "d.pmtiles", Covering(10, 0, 20, 10));
  WriteMap(dir_, "z-terrain.pmtiles", Covering(4, 4, 6, 6, 2));
  // Covers the same square as a-terrain, so only its problem can explain an empty terrain list.
  WriteMap(dir_, "p.pmtiles", Covering(0, 0, 10, 10, 3));
  const auto maps = List();
  std::vector<std::string> names;
  for (const MapInfo& m : maps) names.push_back(m.name);
  EXPECT_THAT(names, ElementsAre("a-terrain", "b", "b-light", "b-highways", "d",
                                 "p", "z-terrain"));
  EXPECT_THAT(Find(maps, "b")->terrain, ElementsAre("a-terrain", "z-terrain"));
  EXPECT_THAT(Find(maps, "b-light")->terrain, ElementsAre("a-terrain"));
  EXPECT_THAT(Find(maps, "b-highways")->terrain, IsEmpty());
  EXPECT_THAT(Find(maps, "d")->terrain, IsEmpty()) << "edges only touch";
  // Neither a map with a problem nor a terrain map has terrain under it.
  EXPECT_THAT(Find(maps, "p")->terrain, IsEmpty());
  // z-terrain (4..6) lies wholly inside a-terrain (0..10) and is still not listed under it.
  EXPECT_THAT(Find(maps, "a-terrain")->terrain, IsEmpty());
}

// Nothing in this test creates dir_; a missing folder counts as an empty one.
TEST_F(InstalledMapsTest, MissingFolderListsNothing) {
  EXPECT_THAT(List(), IsEmpty());
}

TEST(MapReaderTest, InvalidNamesNeverReachTheDisk) {
  testutil::TempDir tmp;
  MapCache cache;
  // The file exists, so ErrNotExist for "assets" can only come from the check of the name.
  WriteMap(tmp.path(), "assets.pmtiles", {});
  for (const char* name : {"assets", "../maps", ".x", "", "a/b"}) {
    auto r = MapReader(tmp.path(), name, cache);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(Is(r.error(), ErrNotExist)) << name;
  }
  // This name is allowed but has no file; the caller gets the same error as for a refused name.
  EXPECT_TRUE(MapReader(tmp.path(), "Assets", cache).error().Is(ErrNotExist));
}

class MapCacheTest : public ::testing::Test {
 protected:
  // Waits until the cache holds no replaced reader, for at most 10 s.
  bool WaitRetired(MapCache& cache) {
    for (int i = 0; i < 1000 && cache.Retiring() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asks again after the loop, so a reader released during the last sleep still counts.
    return cache.Retiring() == 0;
  }
  testutil::TempDir tmp_;
  std::string path_ = tmp_.File("m.pmtiles");
};

TEST_F(MapCacheTest, SameFileSameReader) {
  MapCache cache;
  WriteMap(tmp_.path(), "m.pmtiles", {});
  auto a = cache.Get(path_);
  auto b = cache.Get(path_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->get(), b->get());
}

TEST_F(MapCacheTest, ReplacedFileIsReopenedWhileTheOldReaderServesOn) {
  // The delay is how long the cache keeps a replaced reader; 50 ms lets WaitRetired see it go.
  MapCache cache(std::chrono::milliseconds(50));
  WriteMap(tmp_.path(), "m.pmtiles", WithTile(0, 0, 0, "old tile"));
  // A request still holds the old reader while the file is replaced by one
  // of another size (a rename, as the command line does).
  std::shared_ptr<pmtiles::Reader> in_use;
  {
    // The result owns a reference of its own. The block drops it, leaving in_use as the test's
    // only one; otherwise old_weak could not expire at the end.
    auto old_reader = cache.Get(path_);
    ASSERT_TRUE(old_reader.ok());
    in_use = *old_reader;
  }
  std::weak_ptr<pmtiles::Reader> old_weak = in_use;
  WriteMap(tmp_.path(), "m.pmtiles", WithTile(0, 0, 0, "the new tile"));
  auto fresh = cache.Get(path_);
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(fresh->get(), in_use.get());
  EXPECT_EQ(*(*fresh)->Tile(0, 0, 0), "the new tile");
  EXPECT_EQ(cache.Retiring(), 1);
  ASSERT_TRUE(WaitRetired(cache));
  // The cache let go, but the request's reader still reads its own file.
  EXPECT_EQ(*in_use->Tile(0, 0, 0), "old tile");
  // This was the last reference outside the cache, so expiry proves the cache released the reader
  // itself and did not merely stop counting it.
  in_use.reset();
  EXPECT_TRUE(old_weak.expired());
}

TEST_F(MapCacheTest, ModificationTimeAloneCountsAsAChange) {
  MapCache cache;
  WriteMap(tmp_.path(), "m.pmtiles", {});
  auto a = cache.Get(path_);
  ASSERT_TRUE(a.ok());
  // UTIME_OMIT leaves the access time alone; the second entry sets a modification time far in the
  // past. Content and size stay as they were.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  auto b = cache.Get(path_);
  ASSERT_TRUE(b.ok());
  // a still owns the first reader, so its address cannot be reused and a different pointer means a
  // second reader.
  EXPECT_NE(a->get(), b->get());
}

TEST_F(MapCacheTest, AFailedReopenKeepsTheEntry) {
  MapCache cache;
  WriteMap(tmp_.path(), "m.pmtiles", {});
  auto a = cache.Get(path_);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(WriteFileAtomic(path_, std::string(300, 'x')).ok());
  auto b = cache.Get(path_);
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(Is(b.error(), pmtiles::ErrInvalid));
  // The old reader was not sent into retirement, as no new one took its place.
  EXPECT_EQ(cache.Retiring(), 0);
}

// A directory under a map's file name gives the same error as a missing file.
TEST_F(MapCacheTest, OnlyRegularFilesOpen) {
  MapCache cache;
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
  auto dir = cache.Get(path_);
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(Is(dir.error(), ErrNotExist));
  auto missing = cache.Get(tmp_.File("none.pmtiles"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

TEST_F(MapCacheTest, DestroyingTheCacheEndsItsTimersAtOnce) {
  auto start = std::chrono::steady_clock::now();
  {
    // With an hour's delay, a destructor that waited for the timer would far exceed the one-minute
    // limit below.
    MapCache cache(std::chrono::hours(1));
    WriteMap(tmp_.path(), "m.pmtiles", {});
    ASSERT_TRUE(cache.Get(path_).ok());
    WriteMap(tmp_.path(), "m.pmtiles", WithMetadata("{}"));
    ASSERT_TRUE(cache.Get(path_).ok());
    // Proves that a timer is still pending when the block ends; without one the time check would
    // show nothing.
    ASSERT_EQ(cache.Retiring(), 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace brm::server
