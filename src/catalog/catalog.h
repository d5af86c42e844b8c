// The built-in catalogue of what a user may download.
//
// The program carries two JSON documents: the models document (chat,
// embedding and guard models for the local model server, some with a single
// GGUF file for phones) and the content document (the mirror hosts, the
// content packs, the bundles of packs and the regional offline maps). Load()
// parses and validates both into one Catalog; the rules Parse() enforces are
// the policy every shipped catalogue obeys (permissive licences, no refused
// model family or origin, every file over https from a mirror with a size and
// a SHA-256, one id space for the whole catalogue).
//
// Every record here is a plain value. A Catalog is never changed after
// Parse() and may be shared by any number of threads without locks.
#ifndef BRM_CATALOG_CATALOG_H_
#define BRM_CATALOG_CATALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::catalog {

// One downloadable file: a content pack, a map handed to the download
// routine, a phone file or a model added from the model hub. A content pack
// fills every field; the others leave topic, licence, date or shelf empty.
struct Pack {
  std::string id;
  std::string name;
  std::string topic;   // a heading such as "Reference"
  std::string file;    // the bare file name to store under
  std::string url;     // https
  int64_t size = 0;    // bytes
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string licence;
  std::string date;   // the mirror's edition, year and month
  std::string shelf;  // a shelf id (see Shelves())
};

// A single GGUF file of a catalogue chat model, offered to a phone host.
struct PhoneFile {
  std::string label;
  std::string file;
  std::string url;
  int64_t size = 0;
  std::string sha256;

  // The download record of this file under the given id.
  catalog::Pack Pack(std::string_view id) const;
};

// The kinds of offline map, in display order; the content document names
// them "overview", "road-light", "road" and "terrain" (no kind is "road").
enum class MapKind { kOverview, kRoadLight, kRoad, kTerrain };

std::string_view KindName(MapKind kind);
std::optional<MapKind> ParseMapKind(std::string_view word);

// One model for the local model server.
struct Model {
  std::string id;  // unique in the whole catalogue
  std::string name;
  std::string ollama;  // the model-server tag, such as "granite4.2:3b"
  std::string role;    // "chat", "embed" or "guard"
  std::string maker;
  std::string origin;  // the maker's country code, such as "US"
  std::string licence;
  // The expected model-server digest: empty when not pinned, else 64
  // lower-case hexadecimal digits. Parse() removes a "sha256:" prefix.
  std::string digest;
  std::string notes;
  std::optional<PhoneFile> phone;
};

// One offline map (a PMTiles file).
struct MapPack {
  std::string id;
  std::string region;
  MapKind kind = MapKind::kRoad;
  std::string name;
  std::string group;         // continent heading
  std::vector<double> bbox;  // west, south, east, north in degrees
  std::string file;
  std::string url;
  int64_t size = 0;
  std::string sha256;
  std::string attribution;

  // A copy in normal form: an empty region becomes the id, and an empty
  // attribution the street-map attribution unless the kind is terrain.
  MapPack Normal() const;
  // "CC BY 4.0 and others; see attribution" for a terrain map, else "ODbL".
  std::string Licence() const;
  // The download record of this map: topic is the group, licence Licence().
  catalog::Pack Pack() const;
};

// A named set of content packs.
struct Bundle {
  std::string id;
  std::string name;
  std::vector<std::string> packs;  // pack ids
};

// One shelf of the library's pack list.
struct Shelf {
  std::string id;
  std::string name;
  std::string purpose;
};

// The validated catalogue. The lookups are linear searches with exact
// comparison; a missing id gives nullopt.
struct Catalog {
  std::vector<Model> models;  // document order; the first usable chat
                              // model is the default
  std::vector<catalog::Pack> packs;
  std::vector<MapPack> maps;  // each in normal form
  std::vector<catalog::Bundle> bundles;
  std::vector<std::string> mirrors;  // download host names

  std::optional<catalog::Pack> Pack(std::string_view id) const;
  std::optional<MapPack> Map(std::string_view id) const;
  std::optional<catalog::Bundle> Bundle(std::string_view id) const;
};

// The validated built-in catalogue (the two documents embedded in the
// program), or the first rule they break. Each call parses them afresh.
Result<Catalog> Load();

// Decodes and validates the models document and the content document; the
// first problem ends the parse with a message beginning "catalog: ".
Result<Catalog> Parse(std::string_view models_json,
                      std::string_view content_json);

// The eight shelves of content packs, in display order.
const std::vector<Shelf>& Shelves();
std::optional<Shelf> ShelfOf(std::string_view id);

// True when text contains a refused model family, letter case ignored.
bool BlockedFamily(std::string_view text);

// The maps in normal form and display order: by group (first appearance),
// an overview map first, then by region (first appearance over all groups),
// then by kind (overview, road-light, road, terrain). Stable.
std::vector<MapPack> OrderMaps(const std::vector<MapPack>& maps);

// The street-map attribution of road, road-light and overview maps.
inline constexpr std::string_view kStreetAttribution =
    "© OpenStreetMap contributors (ODbL), Protomaps basemap";

}  // namespace brm::catalog

#endif  // BRM_CATALOG_CATALOG_H_
