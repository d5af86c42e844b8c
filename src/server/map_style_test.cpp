/*
 * Pins down the exact style JSON that MapStyle returns and the markup that SafeAttribution lets
 * through. Road and Terrain build map descriptions in memory, and a test passes them as the map to
 * draw and as the installed list, together with a layers text that is either the embedded basemap
 * or a short literal. The returned value is then compared by key order, layer position and whole
 * objects, so a reordered key or a shifted layer fails here as much as a wrong value does.
 */
#include "server/map_style.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embedded/server_mapassets.h"

namespace brm::server {
namespace {

using ::testing::ElementsAre;

// EXPECT is used because gtest's ASSERT macros work only in functions returning void. If the file
// is not found the result is empty text, which MapStyle refuses, so the calling test stops at its
// own check of the style.
std::string Layers() {
  auto layers = mapassets::Files().Find("layers.json");
  EXPECT_TRUE(layers.has_value());
  return layers ? std::string(*layers) : "";
}

// terrain holds the names of the terrain maps to draw beneath this one. No attribution is set, so
// the tests see the built-in credit.
MapInfo Road(const std::string& name, std::vector<std::string> terrain = {}) {
  MapInfo m;
  m.name = m.title = m.region = name;
  m.kind = MapKind::kRoad;
  m.min_zoom = 0;
  m.max_zoom = 15;
  m.bounds = {-9.5, 38.6, -9.0, 38.9};
  m.tile_type = pmtiles::TileFormat::kMvt;
  m.terrain = std::move(terrain);
  return m;
}

// Starts from Road and overrides what differs. The top zoom of 12 and the wider bounds differ from
// Road's 15 and its box on purpose of comparison: a value taken from the wrong map shows up in the
// terrain entries.
MapInfo Terrain(const std::string& name, pmtiles::TileFormat type,
                std::string attribution = "") {
  MapInfo m = Road(name);
  m.kind = MapKind::kTerrain;
  m.max_zoom = 12;
  m.bounds = {-10, 38, -8, 40};
  m.tile_type = type;
  m.attribution = std::move(attribution);
  return m;
}

// Keeps the order in which the object yields its keys; ElementsAre compares order too.
std::vector<std::string> Keys(const json::Value& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

TEST(MapStyleTest, RoadMapWithoutTerrainIsTheBasemapAsServed) {
  const std::string layers = Layers();
  const MapInfo m = Road("lisbon");
  auto style = MapStyle(m, {m}, layers);
  ASSERT_TRUE(style.ok()) << style.error().text();
  const json::Value& s = *style;
  EXPECT_THAT(Keys(s), ElementsAre("version", "name", "glyphs", "sprite",
                                   "sources", "layers", "metadata"));
  EXPECT_EQ(s["version"], 8);
  EXPECT_EQ(s["name"], "Brindlemarsh night");
  EXPECT_EQ(s["glyphs"], "/maps/assets/fonts/{fontstack}/{range}.pbf");
  EXPECT_EQ(s["sprite"], "/maps/assets/sprites/dark");
  EXPECT_THAT(Keys(s["sources"]), ElementsAre("protomaps"));
  const json::Value& src = s["sources"]["protomaps"];
  EXPECT_EQ(src["type"], "vector");
  EXPECT_EQ(src["tiles"], json::Value::array({"/maps/lisbon/{z}/{x}/{y}.mvt"}));
  EXPECT_EQ(src["minzoom"], 0);
  EXPECT_EQ(src["maxzoom"], 15);
  EXPECT_EQ(src["bounds"], json::Value::array({-9.5, 38.6, -9.0, 38.9}));
  EXPECT_EQ(src["attribution"],
            "<a href=\"https://protomaps.com\">Protomaps</a> · <a "
            "href=\"https://www.openstreetmap.org/copyright\">© OpenStreetMap "
            "contributors</a>");
  // The 71 built-in layers, each copied unchanged.
  EXPECT_EQ(s["layers"], json::Parse(layers).value());
  EXPECT_EQ(s["layers"].size(), 71u);
  // Without terrain the entry reads as null, not as an empty list.
  EXPECT_TRUE(s["metadata"]["brindlemarsh:terrain"].is_null());
}

TEST(MapStyleTest, TerrainUnderARoadMapGoesBetweenTheFillsAndTheRoads) {
  const MapInfo a = Terrain("a-terrain", pmtiles::TileFormat::kPng);
  const MapInfo b = Terrain("b-terrain", pmtiles::TileFormat::kWebp);
  // Installed but not named in the road map's terrain list, so it must appear in neither the
  // sources nor the layers.
  const MapInfo other = Terrain("c-terrain", pmtiles::TileFormat::kPng);
  const MapInfo m = Road("lisbon", {"a-terrain", "b-terrain"});
  auto style = MapStyle(m, {a, b, other, m}, Layers());
  ASSERT_TRUE(style.ok()) << style.error().text();
  const json::Value& s = *style;
  EXPECT_THAT(Keys(s["sources"]), ElementsAre("protomaps", "terrain-a-terrain",
                                              "terrain-b-terrain"));
  // The tile extension follows each archive's tile type, here png and below webp.
  EXPECT_EQ(s["sources"]["terrain-a-terrain"]["tiles"][0],
            "/maps/a-terrain/{z}/{x}/{y}.png");
  EXPECT_EQ(s["sources"]["terrain-b-terrain"]["tiles"][0],
            "/maps/b-terrain/{z}/{x}/{y}.webp");
  const json::Value& layers = s["layers"];
  // The 71 basemap layers plus one relief layer for each of the two terrain maps.
  ASSERT_EQ(layers.size(), 73u);
  // One background and ten fills, then the relief, then the first road.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(layers[i]["type"], "fill") << i;
  // Index 0 is the background and 1 to 10 are fills, so the reliefs take 11 and 12 and push the
  // first road from 11 to 13.
  EXPECT_EQ(layers[11]["id"], "hillshade-terrain-a-terrain");
  EXPECT_EQ(layers[12]["id"], "hillshade-terrain-b-terrain");
  EXPECT_EQ(layers[13]["type"], "line");
  EXPECT_EQ(layers[13]["id"], "roads_runway");
  const json::Value& entries = s["metadata"]["brindlemarsh:terrain"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["source"], "terrain-a-terrain");
  // The terrain map's own limit, not the road map's 15.
  EXPECT_EQ(entries[0]["maxzoom"], 12);
  EXPECT_EQ(entries[0]["bounds"], json::Value::array({-10, 38, -8, 40}));
  EXPECT_EQ(entries[1]["source"], "terrain-b-terrain");
}

TEST(MapStyleTest, TerrainMapByItselfIsBackgroundAndRelief) {
  const MapInfo t = Terrain("alps-terrain", pmtiles::TileFormat::kWebp);
  // The layers text is not valid JSON, yet the call succeeds: a terrain map shown by itself does
  // not depend on the basemap.
  auto style = MapStyle(t, {t}, "not even read");
  ASSERT_TRUE(style.ok()) << style.error().text();
  const json::Value& s = *style;
  EXPECT_THAT(Keys(s["sources"]), ElementsAre("terrain-alps-terrain"));
  const json::Value& src = s["sources"]["terrain-alps-terrain"];
  EXPECT_EQ(src["type"], "raster-dem");
  EXPECT_EQ(src["encoding"], "terrarium");
  EXPECT_EQ(src["tileSize"], 512);
  EXPECT_EQ(src["attribution"],
            "<a href=\"https://mapterhorn.com/attribution\">© Mapterhorn</a>");
  ASSERT_EQ(s["layers"].size(), 2u);
  EXPECT_EQ(s["layers"][0],
            json::Parse(R"({"id":"background","type":"background",)"
                        R"("paint":{"background-color":"#070912"}})")
                .value());
  EXPECT_EQ(s["layers"][1],
            json::Parse(R"({"id":"hillshade-terrain-alps-terrain",)"
                        R"("type":"hillshade","source":"terrain-alps-terrain",)"
                        R"("paint":{"hillshade-exaggeration":0.45,)"
                        R"("hillshade-shadow-color":"#000000",)"
                        R"("hillshade-highlight-color":"#8fb0ff",)"
                        R"("hillshade-accent-color":"#1a2240",)"
                        R"("hillshade-illumination-anchor":"map"}})")
                .value());
  // The map lists itself as a contour source although its own terrain list is empty.
  EXPECT_EQ(s["metadata"]["brindlemarsh:terrain"].size(), 1u);
}

TEST(MapStyleTest, AnArchiveAttributionReachesTheStyleOnlyAsTextAndLinks) {
  const MapInfo t =
      Terrain("t", pmtiles::TileFormat::kPng,
              "<img src=x onerror=alert(1)>© <a "
              "href=\"https://example.org/a\" onclick=\"x()\">Ex</a>");
  auto style = MapStyle(t, {t}, "");
  ASSERT_TRUE(style.ok());
  EXPECT_EQ((*style)["sources"]["terrain-t"]["attribution"],
            "© <a href=\"https://example.org/a\">Ex</a>");
}

TEST(MapStyleTest, LayersThatAreNoListAreAMissingStyle) {
  const MapInfo m = Road("x");
  // Empty text, an object, a truncated list and a plain string: the second and fourth are valid
  // JSON but still no list.
  for (const char* bad : {"", "{}", "[1,", "\"layers\""}) {
    auto style = MapStyle(m, {m}, bad);
    ASSERT_FALSE(style.ok()) << bad;
    EXPECT_TRUE(Is(style.error(), ErrStyleMissing)) << bad;
    EXPECT_EQ(style.error().text(), "map style missing");
  }
}

// Relief goes in front of the first line layer. In the first case the number 5 and the layer whose
// type is 7 do not end the search, so it lands at index 4. With only a background and a fill it is
// appended at 2, and in an empty list it becomes layer 0.
TEST(MapStyleTest, InsertionPointPassesOverLayersWithoutAType) {
  const MapInfo t = Terrain("t", pmtiles::TileFormat::kPng);
  const MapInfo m = Road("x", {"t"});
  struct Case {
    const char* layers;
    size_t relief_at;
  } cases[] = {
      {R"([{"type":"background"},5,{"type":7},{"type":"fill"},{"type":"line"}])",
       4},
      {R"([{"type":"background"},{"type":"fill"}])", 2},
      {"[]", 0},
  };
  for (const Case& c : cases) {
    auto style = MapStyle(m, {t, m}, c.layers);
    ASSERT_TRUE(style.ok()) << c.layers;
    EXPECT_EQ((*style)["layers"][c.relief_at]["id"], "hillshade-terrain-t")
        << c.layers;
  }
}

// Entities are decoded before escaping, so &amp; comes out once and not as &amp;amp;. A "<"
// followed by a space is text, not a tag. A second link opened inside the first closes it, and a
// link still open at the end is closed.
TEST(SafeAttributionTest, KeepsTextAndWebLinksOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"© <a href=\"https://mapterhorn.com/attribution\">Mapterhorn</a>",
       "© <a href=\"https://mapterhorn.com/attribution\">Mapterhorn</a>"},
      {"<A HREF='http://x.org/?a=1&amp;b=2' target=_blank>X</A>",
       "<a href=\"http://x.org/?a=1&amp;b=2\">X</a>"},
      {"<a href=\"javascript:alert(1)\">bad</a> ok", "bad ok"},
      {"<a href=data:text/html,x>d</a>", "d"},
      {"<b>bold</b> &amp; <i>it</i>", "bold &amp; it"},
      {"a<script>alert(1)</script>b<style>x{}</style>c", "abc"},
      {"x <!-- note --> y", "x  y"},
      {"<a href=\"https://a\">one<a href=\"https://b\">two",
       "<a href=\"https://a\">one</a><a href=\"https://b\">two</a>"},
      {"1 < 2 > 0", "1 &lt; 2 &gt; 0"},
      {"\"quoted\" 'single'", "&#34;quoted&#34; &#39;single&#39;"},
      {"<a href=\" https://a\" title=\"t\">a</a>",
       "<a href=\"https://a\">a</a>"},
      {"<a href=\"https://a\"\" onmouseover=alert(1)>a</a>",
       "<a href=\"https://a\">a</a>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeAttribution(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace brm::server
