// The map routes through the whole handler (guard and route table): the
// maps page, the style, tiles, glyphs, sprites and the host's map offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "embedded/server_mapassets.h"
#include "pmtiles/testing/writer.h"
#include "server/server.h"
#include "server/testing/map_files.h"
#include "server/testing/pages_fixture.h"

namespace brm::server {
namespace {

using testing::Answer;
using testing::Covering;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::OfType;
using testing::WithMetadata;
using testing::WithTile;
using testing::WriteMap;

// Runs requests through a started server and compares status, headers and body with the expected
// values. A test first writes small PMTiles archives into maps_; since the server reads that
// folder afresh at every request, maps written after SetUp has started the server still count.
// FakeMapStore plays the phone host's store in the one test that starts a server again with a host
// set. The policy below is spelled out rather than shared, as the page's own constant is local to
// its source file, so a change there must be repeated here.
constexpr char kMapCSP[] =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src "
    "'self'; img-src 'self' data: blob:; connect-src 'self'; form-action "
    "'self'; frame-ancestors 'none'; base-uri 'none'; object-src 'none'";

// A host's map store that records what it was asked for.
class FakeMapStore : public DeviceStore {
 public:
  // Records the id before deciding, so a refused id shows up in asked() too. The error's text is
  // what the POST route is expected to send back with status 400.
  Result<void> Get(const std::string& id) override {
    MutexLock lock(&mu_);
    asked_.push_back(id);
    if (id == "refuse") return Error("Not enough space for this map.");
    return Ok();
  }
  // Gives one fixed offer, whatever Get was asked before. The maps page uses just the number of
  // offers, while GET /api/device-maps writes out their fields.
  std::vector<DeviceOffer> Offers() override {
    DeviceOffer o;
    o.id = "pt-light";
    o.label = "Portugal";
    o.kind = "road-light";
    o.size = 5;
    o.state = "available";
    return {o};
  }
  // Returns a copy made under the lock, so the caller can compare it without holding mu_.
  std::vector<std::string> asked() {
    MutexLock lock(&mu_);
    return asked_;
  }

 private:
  // Guards asked_, which grows while a request is handled and is read by the test body.
  Mutex mu_;
  std::vector<std::string> asked_ GUARDED_BY(mu_);
};

class MapRoutesTest : public testing::PagesTest {
 protected:
  // Starts the desktop form: no host and no map store. A test that needs a host calls Start again
  // with its own App.
  void SetUp() override { Start({}); }

  // Must be the folder the server takes as its MapDir(), as maps written here have to appear in
  // its answers.
  std::string maps_ = tmp_.File("maps");
};

// The tile is stored as gzip. It goes out unchanged when the request accepts gzip, and otherwise
// the server inflates it and sends no Content-Encoding.
TEST_F(MapRoutesTest, GzipTilesPassThroughOrAreInflated) {
  const std::string stored = pmtiles::testing::Gzip("vector tile bytes");
  // The arguments are zoom, x, y, the stored bytes and the PMTiles compression code, where 2 is
  // gzip.
  WriteMap(maps_, "x.pmtiles", WithTile(3, 2, 1, stored, 2));
  // The cases pin how the header is read: letter case and blanks around ";" and "=" do not matter,
  // any zero weight such as 0.000 refuses gzip, and a weight of 0.5 accepts it.
  struct Case {
    const char* accept;
    bool passed;
  } cases[] = {
      {"gzip, br", true},          {"gzip;q=0", false},      {nullptr, false},
      {"GZIP ; q = 0.000", false}, {"br, gzip;q=0.5", true},
  };
  for (const Case& c : cases) {
    httpmsg::Headers h;
    // A null case sends no header at all, which counts as not accepting gzip.
    if (c.accept != nullptr) h.Add("Accept-Encoding", c.accept);
    Answer a = Get("/maps/x/3/2/1.mvt", std::move(h));
    const char* what = c.accept ? c.accept : "(none)";
    EXPECT_EQ(a.status, 200) << what;
    EXPECT_EQ(a.headers.Value("Content-Type"),
              "application/vnd.mapbox-vector-tile");
    EXPECT_EQ(a.headers.Value("Cache-Control"), "private, max-age=3600");
    // Expected in both forms, because one address has two possible bodies and a cache must tell
    // them apart by the request's header.
    EXPECT_EQ(a.headers.Value("Vary"), "Accept-Encoding");
    if (c.passed) {
      EXPECT_EQ(a.body, stored) << what;
      EXPECT_EQ(a.headers.Value("Content-Encoding"), "gzip") << what;
    } else {
      EXPECT_EQ(a.body, "vector tile bytes") << what;
      EXPECT_FALSE(a.headers.Has("Content-Encoding")) << what;
    }
    // The length follows the bytes sent, not those stored: the inflated form gives 17.
    EXPECT_EQ(a.headers.Value("Content-Length"), std::to_string(a.body.size()));
  }
}

// Separates two refusals: 404 for an address that cannot name a tile of an installed map, and 204
// for a well-formed address without a tile. So z = 256 is 404, as it does not fit 8 bits, while z
// = 31 is 204. 4294967296 is 2^32, one past 32 bits. At zoom 3 the columns run from 0 to 7, so x =
// 8 is 204.
TEST_F(MapRoutesTest, TileAddressesAreChecked) {
  WriteMap(maps_, "x.pmtiles", WithTile(3, 2, 1, "raw"));
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/maps/x/3/2/1.mvt", 200},
      {"/maps/x/3/2/1.png", 404},    // not this archive's type
      {"/maps/x/3/2/1", 404},        // no extension
      {"/maps/x/256/0/0.mvt", 404},  // z past 8 bits
      {"/maps/x/3/4294967296/1.mvt", 404},
      {"/maps/x/3/-1/1.mvt", 404},
      {"/maps/x/3/+2/1.mvt", 404},
      {"/maps/x/3/2/.mvt", 404},
      {"/maps/x/31/0/0.mvt", 204},  // beyond the zoom range
      {"/maps/x/3/8/0.mvt", 204},   // outside the grid of zoom 3
      {"/maps/x/3/2/2.mvt", 204},   // not in the archive
      {"/maps/y/3/2/1.mvt", 404},   // no such map
      {"/maps/assets/3/2/1.mvt", 404},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(a.body, "404 page not found\n") << c.target;
    }
    // An absent tile may be cached for an hour like a present one, so a browser need not keep
    // asking for it.
    if (c.status == 204) {
      EXPECT_EQ(a.body, "") << c.target;
      EXPECT_EQ(a.headers.Value("Cache-Control"), "private, max-age=3600");
    }
  }
  // HEAD is answered by the GET route: it gives the length of "raw", 3 bytes, but no body.
  Answer head = Send("HEAD", "/maps/x/3/2/1.mvt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.Value("Content-Length"), "3");
  EXPECT_EQ(head.body, "");
}

// Gzip is the one compression the server undoes itself; brotli (3) and zstd (4) tiles go out only
// to a browser that names them. The unknown code 9 is refused whatever the browser accepts, while
// code 0 is sent as plain bytes.
TEST_F(MapRoutesTest, CompressionsTheBrowserCannotTakeAre406) {
  WriteMap(maps_, "br.pmtiles", WithTile(0, 0, 0, "brotli bytes", 3));
  WriteMap(maps_, "zs.pmtiles", WithTile(0, 0, 0, "zstd bytes", 4));
  WriteMap(maps_, "odd.pmtiles", WithTile(0, 0, 0, "odd bytes", 9));
  WriteMap(maps_, "plain.pmtiles", WithTile(0, 0, 0, "plain bytes", 0));
  struct Case {
    const char* target;
    const char* accept;
    int status;
    const char* encoding;
  } cases[] = {
      {"/maps/br/0/0/0.mvt", "gzip", 406, ""},
      {"/maps/br/0/0/0.mvt", "gzip, br", 200, "br"},
      {"/maps/br/0/0/0.mvt", "br;q=0", 406, ""},
      {"/maps/zs/0/0/0.mvt", "gzip, br", 406, ""},
      {"/maps/zs/0/0/0.mvt", "zstd", 200, "zstd"},
      {"/maps/odd/0/0/0.mvt", "gzip, br, zstd", 406, ""},
      {"/maps/plain/0/0/0.mvt", "", 200, ""},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.target, {{"Accept-Encoding", c.accept}});
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.accept;
    EXPECT_EQ(a.headers.Value("Content-Encoding"), c.encoding) << c.target;
    // Expected on a 406 as well, since the same address answers 200 once the header names the
    // tile's compression.
    EXPECT_EQ(a.headers.Value("Vary"), "Accept-Encoding") << c.target;
    if (c.status == 406) {
      EXPECT_EQ(a.body,
                "this browser cannot decode this map's tile compression\n");
    }
  }
}

// The three requests accept no gzip, so the server has to inflate the tiles itself and meets the
// damage. The browser gets one general sentence in each case; details go to the log.
TEST_F(MapRoutesTest, UnreadableTilesAre500) {
  // A gzip tile that is no gzip, one that inflates past 8 MiB, and an
  // archive whose directory points past its data.
  WriteMap(maps_, "bad.pmtiles", WithTile(0, 0, 0, "not gzip at all", 2));
  // 9 << 20 is 9437184 bytes, above the limit of 8388608, yet a run of one letter packs into a
  // small archive.
  WriteMap(
      maps_, "bomb.pmtiles",
      WithTile(0, 0, 0, pmtiles::testing::Gzip(std::string(9 << 20, 'a')), 2));
  pmtiles::testing::Layout l;
  // Tile id 0 is tile 0/0/0. Its entry points to offset 1000, while the data section holds the 5
  // bytes of "short".
  l.root = pmtiles::testing::EncodeDirectory({{0, 1000, 10, 1}});
  l.data = "short";
  ASSERT_TRUE(WriteFileAtomic(maps_ + "/cut.pmtiles",
                              pmtiles::testing::Build(l),
                              {.mode = 0644, .dir_mode = 0755})
                  .ok());
  std::vector<std::string> logged;
  // The sink holds a reference to logged and copies each line, as it is handed only a view.
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  for (const char* target :
       {"/maps/bad/0/0/0.mvt", "/maps/bomb/0/0/0.mvt", "/maps/cut/0/0/0.mvt"}) {
    Answer a = Get(target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.body, "could not read this tile\n") << target;
  }
  // Removed before the ASSERT below, which returns from the test when it fails and would leave the
  // sink referring to a destroyed vector.
  SetLogSink(nullptr);
  // Only the failed read is logged, not the browser's refused gzip.
  ASSERT_EQ(logged.size(), 1u);
  // The log names the map, the tile and the reader's error, none of which the answer's body
  // reveals.
  EXPECT_THAT(logged[0], HasSubstr("map cut tile 0/0/0: pmtiles: not a valid "
                                   "PMTiles v3 archive: tile outside the data "
                                   "section"));
  // The same tiles pass as stored to a browser that takes gzip.
  EXPECT_EQ(Get("/maps/bad/0/0/0.mvt", {{"Accept-Encoding", "gzip"}}).status,
            200);
}

// The extension has to match the archive's tile type, so the tile found as .webp is 404 as .mvt.
TEST_F(MapRoutesTest, RasterTerrainTilesUseTheirOwnExtension) {
  WriteMap(maps_, "t-terrain.pmtiles", [] {
    auto f = WithTile(1, 1, 0, "webp bytes");
    // 4 is the PMTiles code for WebP.
    f.tile_type = 4;
    return f;
  }());
  Answer a = Get("/maps/t-terrain/1/1/0.webp");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Value("Content-Type"), "image/webp");
  EXPECT_EQ(a.body, "webp bytes");
  EXPECT_EQ(Get("/maps/t-terrain/1/1/0.mvt").status, 404);
}

// The stack is a comma-separated list of fonts: names are trimmed, and unknown or path-like ones
// are passed over until one has the range. If none has it, the answer is an empty 200, not an
// error. A range is 404 unless it starts at a multiple of 256, spans 256 code points, ends by
// 65535, has no padding zeros and ends in ".pbf"; so 100-355 and 256-767 both fail.
TEST_F(MapRoutesTest, GlyphRanges) {
  const embed::Tree& assets = mapassets::Files();
  const std::string regular(*assets.Find("fonts/Noto Sans Regular/0-255.pbf"));
  const std::string medium(*assets.Find("fonts/Noto Sans Medium/256-511.pbf"));
  // Without this, an empty font file would match an empty answer and the first cases would prove
  // nothing.
  ASSERT_GT(regular.size(), 1000u);
  struct Case {
    const char* target;
    int status;
    const std::string* body;  // null: empty
  } cases[] = {
      {"/maps/assets/fonts/Noto%20Sans%20Regular/0-255.pbf", 200, &regular},
      {"/maps/assets/fonts/Missing,Noto%20Sans%20Regular/0-255.pbf", 200,
       &regular},
      {"/maps/assets/fonts/..%2Fx,.x,%20Noto%20Sans%20Medium%20/256-511.pbf",
       200, &medium},
      {"/maps/assets/fonts/fonts%2FNoto%20Sans%20Regular/0-255.pbf", 200,
       nullptr},
      {"/maps/assets/fonts/Noto%20Sans%20Regular/65280-65535.pbf", 200,
       nullptr},
      {"/maps/assets/fonts/Missing/0-255.pbf", 200, nullptr},
      {"/maps/assets/fonts/Noto%20Sans%20Regular/256-767.pbf", 404, nullptr},
      {"/maps/assets/fonts/Noto%20Sans%20Regular/100-355.pbf", 404, nullptr},
      {"/maps/assets/fonts/Noto%20Sans%20Regular/65536-65791.pbf", 404,
       nullptr},
      {"/maps/assets/fonts/Noto%20Sans%20Regular/000000-255.pbf", 404, nullptr},
      {"/maps/assets/fonts/Noto%20Sans%20Regular/0-255", 404, nullptr},
  };
  for (const Case& c : cases) {
    Answer a = Get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    if (c.status != 200) continue;
    EXPECT_EQ(a.headers.Value("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(a.headers.Value("Cache-Control"), "private, max-age=86400");
    EXPECT_EQ(a.body, c.body ? *c.body : "") << c.target;
  }
}

// Looks into the built-in files directly, because the glyph route answers a missing range with an
// empty 200 and a gap would go unnoticed there.
TEST_F(MapRoutesTest, EveryRangeTheStyleAsksForIsBuiltIn) {
  for (const char* font :
       {"Noto Sans Regular", "Noto Sans Medium", "Noto Sans Italic"}) {
    for (const char* range : {"0-255", "256-511", "512-767", "768-1023",
                              "1024-1279", "8192-8447"}) {
      auto bytes = mapassets::Files().Find(std::string("fonts/") + font + "/" +
                                           range + ".pbf");
      // Must stop the test here, as the lines below dereference bytes.
      ASSERT_TRUE(bytes.has_value()) << font << " " << range;
      // The stack's name and range open the file.
      EXPECT_THAT(std::string(*bytes), HasSubstr(font));
      EXPECT_THAT(std::string(*bytes), HasSubstr(range));
    }
  }
}

TEST_F(MapRoutesTest, Sprites) {
  Answer png = Get("/maps/assets/sprites/dark@2x.png");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.headers.Value("Content-Type"), "image/png");
  EXPECT_EQ(png.headers.Value("Cache-Control"), "private, max-age=86400");
  // The eight bytes that open every PNG file.
  EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  Answer index = Get("/maps/assets/sprites/dark.json");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.headers.Value("Content-Type"), "application/json");
  auto sprites = json::Parse(index.body);
  ASSERT_TRUE(sprites.ok());
  // Every icon the basemap can ask for, among them the shields by width.
  for (const char* name :
       {"arrow", "capital", "townspot", "train_station", "bench",
        "generic_shield-5char", "US:I-3char", "NL:S-road-1char"}) {
    EXPECT_TRUE(sprites->contains(name)) << name;
  }
  // An unknown sheet, an unknown extension and a name whose encoded slash decodes to
  // "../dark.png".
  for (const char* bad : {"light.png", "dark.svg", "..%2Fdark.png"}) {
    EXPECT_EQ(Get(std::string("/maps/assets/sprites/") + bad).status, 404)
        << bad;
  }
}

// Lisbon's bounds lie inside those of pt-terrain, so its style gains a source named "terrain-"
// plus the terrain map's name.
TEST_F(MapRoutesTest, StyleOfAnInstalledMap) {
  WriteMap(maps_, "lisbon.pmtiles", Covering(-9.5, 38.6, -9.0, 38.9));
  WriteMap(maps_, "pt-terrain.pmtiles", Covering(-10, 37, -8, 40, 2));
  // Tile type 3 is JPEG. The map is listed with a problem, and the style route treats such a map
  // as not found.
  WriteMap(maps_, "photo.pmtiles", OfType(3));
  Answer a = Get("/maps/lisbon/style.json");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Value("Content-Type"), "application/json");
  EXPECT_EQ(a.headers.Value("Cache-Control"), "no-store");
  auto style = json::Parse(a.body);
  ASSERT_TRUE(style.ok());
  EXPECT_TRUE((*style)["sources"].contains("terrain-pt-terrain"));
  // Counts the layers of a road map with terrain under it, so the number has to follow changes to
  // the built-in layers.
  EXPECT_EQ((*style)["layers"].size(), 72u);
  for (const char* target : {"/maps/nope/style.json", "/maps/photo/style.json",
                             "/maps/assets/style.json"}) {
    EXPECT_EQ(Get(target).status, 404) << target;
  }
}

// With no map named, the page picks the lowest kind order, not the first in the list: b is a road
// map (0) and wins over a-terrain (3), although region "a" sorts first. c has a problem and is
// passed over. The bounds of b and a-terrain overlap between 5 and 10 degrees, which gives b its
// terrain credit.
TEST_F(MapRoutesTest, MapsPageShowsTheLowestKindAndItsOwnPolicy) {
  WriteMap(maps_, "b.pmtiles", Covering(0, 0, 10, 10));
  WriteMap(maps_, "a-terrain.pmtiles", Covering(5, 5, 15, 15, 2));
  WriteMap(maps_, "c.pmtiles", OfType(3));
  Answer a = Get("/maps");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Value("Content-Security-Policy"), kMapCSP);
  EXPECT_EQ(a.headers.Value("X-Frame-Options"), "DENY");
  EXPECT_THAT(a.body, HasSubstr("data-style=\"/maps/b/style.json\""));
  EXPECT_THAT(a.body, HasSubstr("data-bounds=\"0.00000,0.00000,10.00000,"
                                "10.00000\""));
  EXPECT_THAT(a.body, HasSubstr("<main class=\"maps has-map\">"));
  EXPECT_THAT(a.body, HasSubstr("<script type=\"module\" "
                                "src=\"/static/maps.js\"></script>"));
  // The list keeps its own order (a-terrain first), with terrain credits
  // for b, which lies on the terrain map.
  EXPECT_LT(a.body.find("a terrain and contours"), a.body.find(">b</a>"));
  EXPECT_THAT(a.body,
              HasSubstr("Terrain © <a href=\"https://mapterhorn.com/"
                        "attribution\" rel=\"noopener\">Mapterhorn</a>"));
  EXPECT_THAT(a.body, HasSubstr(" · with terrain"));
  // The raster map: its problem in place of "Ready", and no link.
  EXPECT_THAT(a.body,
              HasSubstr("<span class=\"tag bad\">This file holds raster "
                        "tiles;"));
  EXPECT_THAT(a.body, Not(HasSubstr("href=\"/maps?m=c\"")));
  EXPECT_THAT(a.body, HasSubstr("data-kind=\"maps\" data-id=\"c\""));

  // A map named by m is shown whatever its kind order. A terrain map alone carries no
  // OpenStreetMap credit.
  Answer terrain = Get("/maps?m=a-terrain");
  EXPECT_THAT(terrain.body,
              HasSubstr("data-style=\"/maps/a-terrain/style.json\""));
  EXPECT_THAT(terrain.body, Not(HasSubstr("Map data © OpenStreetMap")));
  // Naming a map with a problem shows no map at all; the page does not fall back to b.
  Answer none = Get("/maps?m=c");
  EXPECT_THAT(none.body, Not(HasSubstr("id=\"map\"")));
  EXPECT_THAT(none.body, HasSubstr("No maps yet."));
  // An empty m counts as no m, so the default choice applies.
  EXPECT_THAT(Get("/maps?m=").body,
              HasSubstr("data-style=\"/maps/b/style.json\""));
}

TEST_F(MapRoutesTest, EmptyMapsPageOnTheDesktop) {
  Answer a = Get("/maps");
  ASSERT_EQ(a.status, 200);
  EXPECT_THAT(a.body, HasSubstr("brindlemarsh add lisbon.pmtiles"));
  EXPECT_THAT(a.body, HasSubstr("<code>" + maps_ + "</code>"));
  EXPECT_THAT(a.body, HasSubstr("Nothing is fetched from the internet."));
  // The map script is left out when there is no map to draw.
  EXPECT_THAT(a.body, Not(HasSubstr("maps.js")));
  EXPECT_THAT(a.body, Not(HasSubstr("Installed maps")));
}

TEST_F(MapRoutesTest, HostAppGetsTheBlobWorkerPolicyAndItsOffers) {
  // Shared with the app, so that the test can still read asked() after the server has used the
  // store.
  auto store = std::make_shared<FakeMapStore>();
  App app;
  app.host = "app.brindlemarsh";
  app.map_store = store;
  Start(std::move(app));
  Answer page = Get("/maps");
  // Differs from kMapCSP in one place: worker-src also allows blob:, which the map's worker needs
  // under the host's own scheme.
  EXPECT_EQ(page.headers.Value("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; worker-src 'self' blob:; "
            "style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
            "form-action 'self'; frame-ancestors 'none'; base-uri 'none'; "
            "object-src 'none'");
  EXPECT_THAT(page.body, HasSubstr("No maps yet. Download one below."));
  EXPECT_THAT(page.body, HasSubstr("Maps on this device"));
  EXPECT_THAT(page.body, HasSubstr("/static/mapstore.js"));

  Answer offers = Get("/api/device-maps");
  EXPECT_EQ(offers.status, 200);
  EXPECT_EQ(offers.headers.Value("Cache-Control"), "no-store");
  auto v = json::Parse(offers.body);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["offers"][0]["id"], "pt-light");
  EXPECT_EQ((*v)["offers"][0]["kind"], "road-light");

  const httpmsg::Headers json_type = {{"Content-Type", "application/json"}};
  // An id may come from the query or a JSON body, whose key matches in any letter case. An
  // accepted request is 202 with an empty body. A body of another content type, one that is no
  // object, or an id that is no string is a bad request.
  struct Case {
    const char* target;
    httpmsg::Headers headers;
    std::string body;
    int status;
    const char* answer;
  } cases[] = {
      {"/api/device-maps", json_type, R"({"id":"a"})", 202, ""},
      {"/api/device-maps?id=q", {}, "", 202, ""},
      // With a body the body wins.
      {"/api/device-maps?id=q", json_type, R"({"ID":"b"})", 202, ""},
      {"/api/device-maps", json_type, R"({"id":"refuse"})", 400,
       "Not enough space for this map.\n"},
      {"/api/device-maps",
       {{"Content-Type", "text/plain"}},
       R"({"id":"c"})",
       400,
       "bad request\n"},
      {"/api/device-maps", json_type, R"(["id"])", 400, "bad request\n"},
      {"/api/device-maps", json_type, R"({"id":5})", 400, "bad request\n"},
      {"/api/device-maps", json_type, std::string(5000, ' ') + "{}", 400,
       "bad request\n"},
  };
  for (Case& c : cases) {
    // Added per case from the body's size, which is why the loop takes the cases by non-const
    // reference.
    c.headers.Add("Content-Length", std::to_string(c.body.size()));
    Answer a = Send("POST", c.target, c.headers, c.body);
    // Cut to 20 characters to keep the 5000 blanks of the last case out of a failure message.
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body.substr(0, 20);
    EXPECT_EQ(a.body, c.answer) << c.target;
  }
  // Bad requests never reach the store, so "c" is missing, while "refuse" is present because the
  // store itself turned it down.
  EXPECT_THAT(store->asked(), ::testing::ElementsAre("a", "q", "b", "refuse"));
}

// The server from SetUp has no map store, so even a POST with a usable id is answered as if the
// route did not exist.
TEST_F(MapRoutesTest, WithoutAHostStoreTheOfferEndpointsAre404) {
  EXPECT_EQ(Get("/api/device-maps").status, 404);
  Answer a = Send("POST", "/api/device-maps?id=x");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
}

}  // namespace
}  // namespace brm::server
