/*
 * Tests the catalogue parser with documents built in memory. Valid() returns a models document and
 * a content document that parse without error, and ParseDocs() turns them into text and passes
 * them to Parse(), so decoding is exercised along with the policy checks. Most tests take that
 * pair, change a little of it and look at the result. The kBroken table holds one edit and one
 * exact error text per row, and ParseErrorTest applies each row to its own new pair. The tests at
 * the end cover model family matching and the shelf list, which need no document.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "catalog/catalog.h"

namespace brm::catalog {
namespace {

// Sixty-four lower-case digits, the only shape accepted as a SHA-256. Rows that need a bad one
// change its length or its case.
const std::string kHex(64, 'a');
// These three hosts make up the mirrors list in Valid(), so a URL on any of them passes the host
// check.
const std::string kZimHost = "zim.example.org";
const std::string kRegistry = "registry.example.org";
const std::string kMapHost = "maps.example.org";

// Only id and tag vary; the other values pass the policy checks. The empty digest is valid and
// means that the model is not pinned.
json::Value Model(const std::string& id, const std::string& tag) {
  return {{"id", id},
          {"name", id},
          {"ollama", tag},
          {"role", "chat"},
          {"maker", "Maker"},
          {"origin", "US"},
          {"licence", "Apache-2.0"},
          {"digest", ""},
          {"notes", "n"}};
}

// The file name is built once and also ends the URL, because the parser requires the two to match:
// "p1" gives p1_2026-10.zim in both. A test that changes one of them alone triggers the mismatch
// error.
json::Value PackDoc(const std::string& id) {
  std::string file = id + "_2026-10.zim";
  return {{"id", id},
          {"name", "Pack " + id},
          {"topic", "Reference"},
          {"file", file},
          {"url", "https://" + kZimHost + "/zim/other/" + file},
          {"size", 10},
          {"sha256", kHex},
          {"licence", "CC0"},
          {"date", "2026-10"},
          {"shelf", "reference"}};
}

// The file name and the URL both follow from the id, so a map with another id is best made by a
// new call rather than by editing the id of an existing one.
json::Value MapDoc(const std::string& id, const std::string& region,
                   const std::string& kind) {
  json::Value m = {
      {"id", id},
      {"name", "Region " + region},
      {"group", "Europe"},
      {"bbox", {1.0, 2.0, 3.0, 4.0}},
      {"file", id + ".pmtiles"},
      {"url", "https://" + kMapHost + "/maps/20261027/" + id + ".pmtiles"},
      {"size", 5},
      {"sha256", kHex}};
  // An empty argument leaves the member out altogether, which lets a test reach the parser's
  // defaults for region and kind.
  if (!region.empty()) m["region"] = region;
  if (!kind.empty()) m["kind"] = kind;
  // A terrain map is refused without its own attribution, while a road map without one gets
  // kStreetAttribution.
  if (kind == "terrain") m["attribution"] = "Terrain credit";
  return m;
}

// The two inputs of Parse(), kept as JSON values so that a test can edit either one before it
// becomes text.
struct Docs {
  json::Value models;
  json::Value content;
};

// Returns a new pair on each call, so edits in one test can't reach another. Positions matter:
// tests address the entries by index, with r-light, r and r-terrain as maps 0, 1 and 2, and the
// bundle refers to both packs by id.
Docs Valid() {
  Docs d;
  d.models = {{"policy", "p"},
              {"models",
               {Model("m1", "granite4.2:3b"), Model("m2", "phi4-mini:3.8b")}}};
  d.content = {{"mirrors", {kZimHost, kRegistry, kMapHost}},
               {"packs", {PackDoc("p1"), PackDoc("p2")}},
               {"bundles",
                {{{"id", "b1"}, {"name", "Bundle"}, {"packs", {"p1", "p2"}}}}},
               {"maps",
                {MapDoc("r-light", "r", "road-light"), MapDoc("r", "r", "road"),
                 MapDoc("r-terrain", "r", "terrain")}}};
  return d;
}

Result<Catalog> ParseDocs(const Docs& d) {
  return Parse(json::Dump(d.models), json::Dump(d.content));
}

TEST(ParseTest, ValidDocumentsGiveTheirRecordsInOrder) {
  // The ASSERT checks below guard what follows them: they end the test before a failed result is
  // read or a short list is indexed.
  Result<Catalog> c = ParseDocs(Valid());
  ASSERT_TRUE(c.ok()) << c.error().text();
  ASSERT_EQ(c->models.size(), 2u);
  EXPECT_EQ(c->models[0].id, "m1");
  ASSERT_EQ(c->packs.size(), 2u);
  EXPECT_EQ(c->packs[1].id, "p2");
  EXPECT_EQ(c->packs[1].size, 10);
  ASSERT_EQ(c->maps.size(), 3u);
  // Map 1 is the road map "r", whose document has no attribution, so this value comes from the
  // parser.
  EXPECT_EQ(c->maps[1].attribution, kStreetAttribution);
  EXPECT_EQ(c->mirrors.size(), 3u);
  ASSERT_TRUE(c->Bundle("b1").has_value());
  EXPECT_EQ(c->Bundle("b1")->packs, (std::vector<std::string>{"p1", "p2"}));
}

TEST(ParseTest, MemberNamesMatchWithoutRegardToCase) {
  Docs d = Valid();
  json::Value m = d.models["models"][0];
  // The object is rebuilt so that the lower-case "ollama" key is absent; a pass can then only come
  // from matching "OLLAMA". The added "Extra" member shows that unknown names are ignored rather
  // than refused.
  json::Value upper = json::Value::object();
  for (auto& [k, v] : m.items()) upper[k == "ollama" ? "OLLAMA" : k] = v;
  upper["Extra"] = 1;
  d.models["models"][0] = upper;
  Result<Catalog> c = ParseDocs(d);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->models[0].ollama, "granite4.2:3b");
}

TEST(ParseTest, DigestPrefixIsRemoved) {
  Docs d = Valid();
  // The prefix is cut before the digest is stored, so the catalogue holds just the 64 digits.
  d.models["models"][0]["digest"] = "sha256:" + kHex;
  // "sha256:" alone leaves an empty digest: not pinned.
  d.models["models"][1]["digest"] = "sha256:";
  Result<Catalog> c = ParseDocs(d);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->models[0].digest, kHex);
  EXPECT_EQ(c->models[1].digest, "");
}

TEST(ParseTest, MapWithoutKindAndRegionBecomesARoadMap) {
  Docs d = Valid();
  // With neither member present, the kind falls back to road and the region to the map's own id,
  // "solo". Being appended, the map is also the last one in the result.
  d.content["maps"].push_back(MapDoc("solo", "", ""));
  Result<Catalog> c = ParseDocs(d);
  ASSERT_TRUE(c.ok()) << c.error().text();
  const MapPack& m = c->maps.back();
  EXPECT_EQ(m.kind, MapKind::kRoad);
  EXPECT_EQ(m.region, "solo");
  EXPECT_EQ(m.attribution, kStreetAttribution);
}

TEST(ParseTest, LookupsFindByExactId) {
  Result<Catalog> c = ParseDocs(Valid());
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->Pack("p1").has_value());
  // Ids are compared with their case, so "P1" does not find "p1".
  EXPECT_FALSE(c->Pack("P1").has_value());
  EXPECT_FALSE(c->Pack("nope").has_value());
  // Each lookup searches its own kind of record: "p1" exists, but as a pack.
  EXPECT_FALSE(c->Bundle("p1").has_value());
  ASSERT_TRUE(c->Map("r-terrain").has_value());
  EXPECT_EQ(c->Map("r-terrain")->kind, MapKind::kTerrain);
}

// One row of the error table: the name identifies it in test output, edit damages a valid pair in
// place, and want is the complete error text, not a part of it.
struct BrokenCase {
  const char* name;
  std::function<void(Docs&)> edit;
  std::string want;
};

class ParseErrorTest : public ::testing::TestWithParam<BrokenCase> {};

// Parsing stops at the first problem, so a row's edit must leave everything checked earlier
// intact; otherwise a different message comes back and the comparison fails.
TEST_P(ParseErrorTest, FailsWithItsMessage) {
  Docs d = Valid();
  GetParam().edit(d);
  Result<Catalog> c = ParseDocs(d);
  ASSERT_FALSE(c.ok()) << GetParam().name;
  EXPECT_EQ(c.error().text(), GetParam().want) << GetParam().name;
}

// These four return references into the given Docs, so assigning through them changes the pair
// itself. With Valid() they reach model m1, pack p1, map r-light and bundle b1.
json::Value& M0(Docs& d) { return d.models["models"][0]; }
json::Value& P0(Docs& d) { return d.content["packs"][0]; }
json::Value& Map0(Docs& d) { return d.content["maps"][0]; }
json::Value& B0(Docs& d) { return d.content["bundles"][0]; }

// Rows are grouped by the part of the catalogue they damage. Where a rule ties two values
// together, such as file name and URL, a row changes both if it aims at a different rule.
const BrokenCase kBroken[] = {
    // Models.
    {"empty model id",
     [](Docs& d) {
       M0(d)["id"] = "";
     },
     "catalog: duplicate or empty model id \"\""},
    {"duplicate model id", [](Docs& d) { d.models["models"][1]["id"] = "m1"; },
     "catalog: duplicate or empty model id \"m1\""},
    {"licence case matters",
     [](Docs& d) {
       M0(d)["licence"] = "apache-2.0";
     },
     "catalog: model m1: licence \"apache-2.0\" is not allowed"},
    {"origin cn lower case",
     [](Docs& d) {
       // Origins are compared in upper case, so "cn" is refused like "CN", yet the message quotes
       // the text as it was given.
       M0(d)["origin"] = "cn";
     },
     "catalog: model m1: origin \"cn\" is not allowed"},
    {"no origin", [](Docs& d) { M0(d).erase("origin"); },
     "catalog: model m1: origin \"\" is not allowed"},
    {"llama in tag",
     [](Docs& d) {
       // The family name is found inside a longer word and in mixed case.
       M0(d)["ollama"] = "TinyLLaMA:1b";
     },
     "catalog: model m1: model family is not allowed"},
    {"yi as a word in id",
     [](Docs& d) {
       // Shows that the id is checked as well as the tag. The hyphens around "yi" are word
       // boundaries, so it counts as a word here.
       M0(d)["id"] = "x-yi-6b";
     },
     "catalog: model x-yi-6b: model family is not allowed"},
    {"unknown role",
     [](Docs& d) {
       M0(d)["role"] = "Chat";
     },
     "catalog: model m1: unknown role \"Chat\""},
    {"upper-case digest",
     [](Docs& d) {
       // The length is right; only the case of the digits is wrong.
       M0(d)["digest"] = "sha256:" + std::string(64, 'A');
     },
     "catalog: model m1: bad digest"},
    {"short digest",
     [](Docs& d) {
       M0(d)["digest"] = "abc";
     },
     "catalog: model m1: bad digest"},
    {"prefixed short digest",
     [](Docs& d) {
       // The prefix is valid, but 63 digits remain once it is removed.
       M0(d)["digest"] = "sha256:" + std::string(63, 'a');
     },
     "catalog: model m1: bad digest"},
    {"phone file on an embedding model",
     [](Docs& d) {
       // The phone entry below is complete and has a label, so the role alone causes the error.
       M0(d)["role"] = "embed";
       M0(d)
       ["phone"] = {{"label", "L"},
                    {"file", "a.gguf"},
                    {"url", "https://" + kRegistry + "/x/" + kHex},
                    {"size", 1},
                    {"sha256", kHex}};
     },
     "catalog: model m1: a phone file needs a chat model and a label"},
    {"phone file without label",
     [](Docs& d) {
       // The role is still "chat" here; the missing label alone gives the same message as a wrong
       // role.
       M0(d)
       ["phone"] = {{"file", "a.gguf"},
                    {"url", "https://" + kRegistry + "/x"},
                    {"size", 1},
                    {"sha256", kHex}};
     },
     "catalog: model m1: a phone file needs a chat model and a label"},
    {"phone file from another host",
     [](Docs& d) {
       M0(d)
       ["phone"] = {{"label", "L"},
                    {"file", "a.gguf"},
                    {"url", "https://elsewhere.example/x"},
                    {"size", 1},
                    {"sha256", kHex}};
     },
     "catalog: model m1: phone file must come over https from a mirror"},
    {"phone file over http",
     [](Docs& d) {
       // The host is a mirror, so only the scheme is at fault.
       M0(d)
       ["phone"] = {{"label", "L"},
                    {"file", "a.gguf"},
                    {"url", "http://" + kRegistry + "/x"},
                    {"size", 1},
                    {"sha256", kHex}};
     },
     "catalog: model m1: phone file must come over https from a mirror"},
    {"phone file without size",
     [](Docs& d) {
       M0(d)
       ["phone"] = {{"label", "L"},
                    {"file", "a.gguf"},
                    {"url", "https://" + kRegistry + "/x"},
                    {"sha256", kHex}};
     },
     "catalog: model m1: phone file needs a size and a sha256"},
    {"phone file name",
     [](Docs& d) {
       // The space is outside the characters allowed in a phone file name, although the ending is
       // right.
       M0(d)
       ["phone"] = {{"label", "L"},
                    {"file", "a b.gguf"},
                    {"url", "https://" + kRegistry + "/x"},
                    {"size", 1},
                    {"sha256", kHex}};
     },
     "catalog: model m1: bad phone file name \"a b.gguf\""},
    // Packs.
    {"pack id equals a model id",
     [](Docs& d) {
       // Ids are unique across the whole catalogue, not just within one list: "m2" is already the
       // second model.
       P0(d)["id"] = "m2";
     },
     "catalog: duplicate or empty pack id \"m2\""},
    {"pack over http",
     [](Docs& d) {
       // The URL still ends in the pack's file name, so the scheme is the only thing wrong.
       P0(d)["url"] = "http://" + kZimHost + "/p1_2026-10.zim";
     },
     "catalog: pack p1: URL must be https"},
    {"pack host not a mirror",
     [](Docs& d) {
       // The port is left out of the host that the message reports.
       P0(d)["url"] = "https://other.example:8443/p1_2026-10.zim";
     },
     "catalog: pack p1: host \"other.example\" is not in mirrors"},
    {"pack host case matters",
     [](Docs& d) {
       P0(d)["url"] = "https://ZIM.example.org/p1_2026-10.zim";
     },
     "catalog: pack p1: host \"ZIM.example.org\" is not in mirrors"},
    {"pack sha256",
     [](Docs& d) {
       P0(d)["sha256"] = std::string(63, 'a');
     },
     "catalog: pack p1: bad sha256"},
    {"pack size",
     [](Docs& d) {
       // Zero counts as a missing size.
       P0(d)["size"] = 0;
     },
     "catalog: pack p1: missing size"},
    {"pack topic",
     [](Docs& d) {
       P0(d)["topic"] = "";
     },
     "catalog: pack p1: missing topic"},
    {"pack shelf",
     [](Docs& d) {
       P0(d)["shelf"] = "books";
     },
     "catalog: pack p1: unknown shelf \"books\""},
    {"pack file not at the URL's end",
     [](Docs& d) {
       // A well-formed name, but the URL still ends in p1_2026-10.zim.
       P0(d)["file"] = "other.zim";
     },
     "catalog: pack p1: file name does not match URL"},
    {"pack file not a zim",
     [](Docs& d) {
       // Name and URL agree here, so the error comes from the ending, which must be .zim.
       P0(d)["file"] = "p1.txt";
       P0(d)["url"] = "https://" + kZimHost + "/p1.txt";
     },
     "catalog: pack p1: file name does not match URL"},
    // Maps.
    {"map id equals a pack id",
     [](Docs& d) { Map0(d) = MapDoc("p1", "p1", "road"); },
     "catalog: duplicate or empty map id \"p1\""},
    {"map without group", [](Docs& d) { Map0(d)["group"] = ""; },
     "catalog: map r-light: missing name or group"},
    {"map over http",
     [](Docs& d) {
       Map0(d)["url"] = "http://" + kMapHost + "/r-light.pmtiles";
     },
     "catalog: map r-light: URL must be https"},
    {"map host",
     [](Docs& d) {
       // The host begins with a mirror's name. It is refused because the whole host must equal a
       // mirror, not merely start with one.
       Map0(d)["url"] = "https://" + kZimHost + ".evil/r-light.pmtiles";
     },
     "catalog: map r-light: host \"zim.example.org.evil\" is not in mirrors"},
    {"map sha256", [](Docs& d) { Map0(d)["sha256"] = ""; },
     "catalog: map r-light: bad sha256"},
    {"map size", [](Docs& d) { Map0(d)["size"] = -1; },
     "catalog: map r-light: missing size"},
    {"map file not the id",
     [](Docs& d) {
       // The file and the URL match each other, which leaves the difference from the id "r-light"
       // as the only fault.
       Map0(d)["file"] = "r-lite.pmtiles";
       Map0(d)["url"] = "https://" + kMapHost + "/r-lite.pmtiles";
     },
     "catalog: map r-light: file name must be the id plus .pmtiles and match "
     "the URL"},
    {"map file in upper case",
     [](Docs& d) { Map0(d) = MapDoc("R", "R", "road"); },
     "catalog: map R: file name must be the id plus .pmtiles and match the "
     "URL"},
    {"reserved map id",
     [](Docs& d) { Map0(d) = MapDoc("assets", "assets", "road"); },
     "catalog: map id \"assets\" is reserved"},
    {"bbox with west equal to east",
     [](Docs& d) {
       // West must be strictly less than east; 3.0 and 3.0 describe a box without width.
       Map0(d)["bbox"] = {3.0, 2.0, 3.0, 4.0};
     },
     "catalog: map r-light: bbox must be [west, south, east, north] in "
     "degrees"},
    {"bbox with three numbers",
     [](Docs& d) {
       Map0(d)["bbox"] = {1.0, 2.0, 3.0};
     },
     "catalog: map r-light: bbox must be [west, south, east, north] in "
     "degrees"},
    {"bbox beyond the pole",
     [](Docs& d) {
       // The order of the corners is fine, but a latitude of 90.5 is past the limit of 90 degrees.
       Map0(d)["bbox"] = {1.0, 2.0, 3.0, 90.5};
     },
     "catalog: map r-light: bbox must be [west, south, east, north] in "
     "degrees"},
    {"unknown kind", [](Docs& d) { Map0(d)["kind"] = "satellite"; },
     "catalog: map r-light: unknown kind \"satellite\""},
    {"road-light id rule",
     [](Docs& d) { Map0(d) = MapDoc("r-lite", "r", "road-light"); },
     "catalog: map r-lite: a road-light map's id must be its region \"r\" "
     "plus the kind's suffix"},
    {"terrain id rule",
     [](Docs& d) { d.content["maps"][2] = MapDoc("r-dem", "r", "terrain"); },
     "catalog: map r-dem: a terrain map's id must be its region \"r\" plus "
     "the kind's suffix"},
    {"terrain without attribution",
     [](Docs& d) { d.content["maps"][2].erase("attribution"); },
     "catalog: map r-terrain: a terrain map needs its attribution"},
    // Bundles.
    {"bundle id equals a map id",
     [](Docs& d) {
       // "r" is the id of the road map, so uniqueness covers maps and bundles too.
       B0(d)["id"] = "r";
     },
     "catalog: duplicate or empty bundle id \"r\""},
    {"bundle without packs",
     [](Docs& d) {
       B0(d)["packs"] = json::Value::array();
     },
     "catalog: bundle b1: missing name or packs"},
    {"bundle lists a model",
     [](Docs& d) {
       // "p1" is accepted first, so the message names the second entry. Bundle entries are looked
       // up among packs only, and a model's id is unknown there.
       B0(d)["packs"] = {"p1", "m1"};
     },
     "catalog: bundle b1: unknown or repeated pack \"m1\""},
    {"bundle lists a map",
     [](Docs& d) {
       B0(d)["packs"] = {"r"};
     },
     "catalog: bundle b1: unknown or repeated pack \"r\""},
    {"bundle repeats a pack",
     [](Docs& d) {
       // The repeat is found even though "p2" stands between the two copies.
       B0(d)["packs"] = {"p1", "p2", "p1"};
     },
     "catalog: bundle b1: unknown or repeated pack \"p1\""},
    // Decoding.
    {"size as text",
     [](Docs& d) {
       // A number written as text is not converted; decoding fails and reports the path of the
       // field.
       P0(d)["size"] = "10";
     },
     "catalog: content: json: cannot unmarshal string into field packs.size "
     "of type int64"},
    {"models not an object", [](Docs& d) { d.models = json::Value::array(); },
     "catalog: models: json: cannot unmarshal array into value of type "
     "catalog.modelsDoc"},
};

// GoogleTest finds this overload through the namespace of BrokenCase and uses it to print the
// parameter as its name instead of as raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Supplies the rows to ParseErrorTest, whose body has no parameters to run with otherwise.
INSTANTIATE_TEST_SUITE_P(Broken, ParseErrorTest, ::testing::ValuesIn(kBroken));

TEST(ParseTest, SyntaxErrorsNameTheDocument) {
  // Each half breaks one document and leaves the other as valid JSON, so the prefix must name the
  // right one.
  Result<Catalog> c = Parse("{", "{}");
  ASSERT_FALSE(c.ok());
  // Searching backwards from position 0 can only match at the start, so this compares the prefix
  // and leaves the decoder's own wording open.
  EXPECT_EQ(c.error().text().rfind("catalog: models: json: ", 0), 0u)
      << c.error().text();
  c = Parse("{}", "[1,");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text().rfind("catalog: content: json: ", 0), 0u)
      << c.error().text();
}

TEST(ParseTest, FirstProblemWins) {
  Docs d = Valid();
  M0(d)["role"] = "bad";  // models are checked before packs
  P0(d)["sha256"] = "bad";
  Result<Catalog> c = ParseDocs(d);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "catalog: model m1: unknown role \"bad\"");
}

// The negative rows matter as much as the positive ones: "yield-3b" contains "yi" but not as a
// separate word, and empty text matches nothing.
TEST(BlockedFamilyTest, MatchesFamiliesAnywhereIgnoringCase) {
  struct Case {
    const char* text;
    bool blocked;
  } cases[] = {
      {"llama3.2:3b", true},
      {"TinyLlama", true},
      {"codegemma", true},
      {"Qwen2.5", true},
      {"deepseek-r1", true},
      {"x-yi-6b", true},
      {"yi", true},
      {"glm4", true},
      {"baichuan2", true},
      {"internlm2", true},
      {"minicpm-v", true},
      {"kimi-k2", true},
      {"moonshot", true},
      {"granite4.2:3b", false},
      {"phi4-mini", false},
      {"yield-3b", false},
      {"mistral-large-4", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockedFamily(c.text), c.blocked) << c.text;
  }
}

TEST(ShelfTest, EightShelvesInDisplayOrder) {
  std::vector<std::string> ids;
  for (const Shelf& s : Shelves()) ids.push_back(s.id);
  // Comparing whole vectors checks the order as well as the ids, so adding or moving a shelf means
  // changing this list.
  EXPECT_EQ(ids, (std::vector<std::string>{"survival", "medicine", "repair",
                                           "power-engineering", "food", "radio",
                                           "science", "reference"}));
  ASSERT_TRUE(ShelfOf("radio").has_value());
  EXPECT_EQ(ShelfOf("radio")->name, "Radio and comms");
  EXPECT_FALSE(ShelfOf("Radio").has_value());
}

}  // namespace
}  // namespace brm::catalog
