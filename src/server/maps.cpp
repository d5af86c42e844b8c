// The installed maps: the listing of the maps folder.
#include "server/maps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "server/mapname.h"

namespace brm::server {

namespace {

struct KindRow {
  MapKind kind;
  int order;
  std::string_view label;
  std::string_view suffix;  // the file name's ending; none for road
};

// Only the road row has no suffix; SplitName skips it when matching and falls back on its kind
// when no suffix fits.
constexpr KindRow kKinds[] = {
    {MapKind::kRoad, 0, "Road map (full)", ""},
    {MapKind::kRoadLight, 1, "Road map (light)", "-light"},
    {MapKind::kOverview, 2, "Main roads and highways", "-highways"},
    {MapKind::kTerrain, 3, "Terrain and contours", "-terrain"},
};

const KindRow& RowOf(MapKind kind) {
  for (const KindRow& r : kKinds) {
    if (r.kind == kind) return r;
  }
  return kKinds[0];
}

constexpr char kRenameProblem[] =
    "Rename the file: use letters, digits, dots, dashes and underscores (not "
    "\"assets\").";
constexpr char kRasterProblem[] =
    "This file holds raster tiles; Brindlemarsh shows vector (MVT) maps and "
    "Terrarium terrain.";

// The names of the "*.pmtiles" files of dir in byte order; none when the
// folder cannot be read.
std::vector<std::string> MapFiles(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The name lives in the directory entry only until the next readdir, so it is copied into the
    // list.
    if (name.ends_with(".pmtiles")) files.emplace_back(name);
  }
  ::closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// The members "name", "description" and "attribution" of the archive's
// metadata, each matched without regard to case; nullopt when the text is
// not a JSON object or one of them is neither a text nor null.
struct MetaTexts {
  std::string name, description, attribution;
};
// A missing or null member leaves its text empty, but one of another type throws away all three,
// even those already read.
std::optional<MetaTexts> DecodeMeta(std::string_view metadata) {
  auto v = json::Parse(metadata);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  MetaTexts m;
  for (auto [key, out] :
       {std::pair{"name", &m.name}, std::pair{"description", &m.description},
        std::pair{"attribution", &m.attribution}}) {
    const json::Value* member = json::Find(*v, key);
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) return std::nullopt;
    *out = member->get<std::string>();
  }
  return m;
}

bool Overlap(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  // West, south, east, north; edges that only touch do not overlap.
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

}  // namespace

int MapKindOrder(MapKind kind) { return RowOf(kind).order; }

std::string_view MapKindLabel(MapKind kind) { return RowOf(kind).label; }

NameParts SplitName(std::string_view name) {
  for (const KindRow& r : kKinds) {
    // The suffix must leave something before it: "florida-terrain" gives "florida" and terrain,
    // while a file named just "-terrain" stays a road map under its whole name.
    if (!r.suffix.empty() && name.size() > r.suffix.size() &&
        name.ends_with(r.suffix)) {
      return {std::string(name.substr(0, name.size() - r.suffix.size())),
              r.kind};
    }
  }
  return {std::string(name), MapKind::kRoad};
}

// Raster tiles count as terrain on the word of the name or of the metadata: a PNG archive
// "alps-terrain" passes with empty metadata, one named "alps" only if the metadata mentions either
// word below, in whatever case. Other tile types never pass.
bool IsTerrainDEM(std::string_view name, std::string_view metadata,
                  const pmtiles::Header& header) {
  if (header.TileType != pmtiles::TileFormat::kPng &&
      header.TileType != pmtiles::TileFormat::kWebp) {
    return false;
  }
  if (SplitName(name).kind == MapKind::kTerrain) return true;
  const std::string lower = AsciiLower(metadata);
  return lower.find("mapterhorn") != std::string::npos ||
         lower.find("terrarium") != std::string::npos;
}

Data MapInfo::ToData() const {
  return Data{
      {"Name", name},
      {"Title", title},
      {"Description", description},
      {"Problem", problem},
      {"Region", region},
      {"Kind", std::string(catalog::KindName(kind))},
      {"KindLabel", std::string(KindLabel())},
      {"Size", size},
      {"MinZoom", static_cast<int64_t>(min_zoom)},
      {"MaxZoom", static_cast<int64_t>(max_zoom)},
      {"Bounds", bounds_text},
      {"HasTerrain", !terrain.empty()},
  };
}

// A file that can't be shown still gets an entry, with the reason in problem; just names starting
// with a dot are passed over. Entries are filled one by one, then sorted, and terrain is matched
// last because it compares finished entries with each other.
std::vector<MapInfo> InstalledMaps(const std::string& map_dir,
                                   const catalog::Catalog& cat,
                                   MapCache& cache) {
  std::vector<MapInfo> maps;
  for (const std::string& file : MapFiles(map_dir)) {
    // 8 is the length of ".pmtiles", which MapFiles has made sure of.
    const std::string name = file.substr(0, file.size() - 8);
    if (name.starts_with(".")) continue;
    const std::string path = map_dir + "/" + file;
    MapInfo m;
    m.name = m.title = name;
    NameParts parts = SplitName(name);
    m.region = std::move(parts.region);
    m.kind = parts.kind;
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0) m.size = st.st_size;
    // MapReader refuses such a name, so the file is listed with its problem and not opened here.
    if (!ValidMapName(name)) {
      m.problem = kRenameProblem;
      maps.push_back(std::move(m));
      continue;
    }
    auto reader = cache.Get(path);
    if (!reader.ok()) {
      m.problem = reader.error().text();
      maps.push_back(std::move(m));
      continue;
    }
    const pmtiles::Header& h = (*reader)->header();
    auto meta = (*reader)->Metadata();
    // Unreadable metadata is no problem of its own; the map keeps its header data and gets its
    // title by other means.
    const std::string metadata = meta.ok() ? *meta : "";
    // The tiles overrule the name. A vector archive called "alps-terrain" becomes a road map,
    // though its region stays "alps"; a PNG archive whose metadata mentions terrarium becomes
    // terrain without the suffix.
    if (h.TileType != pmtiles::TileFormat::kMvt) {
      if (IsTerrainDEM(name, metadata, h)) {
        m.kind = MapKind::kTerrain;
      } else {
        m.problem = kRasterProblem;
      }
    } else if (m.kind == MapKind::kTerrain) {
      m.kind = MapKind::kRoad;
    }
    m.min_zoom = h.MinZoom;
    m.max_zoom = h.MaxZoom;
    m.tile_type = h.TileType;
    m.bounds = {h.MinLon, h.MinLat, h.MaxLon, h.MaxLat};
    m.bounds_text =
        Sprintf("%.5f,%.5f,%.5f,%.5f", h.MinLon, h.MinLat, h.MaxLon, h.MaxLat);
    if (auto texts = DecodeMeta(metadata)) {
      if (!texts->name.empty() && texts->name != "Protomaps Basemap") {
        m.title = texts->name;
      }
      m.description = texts->description;
      m.attribution = texts->attribution;
    }
    // Titles are tried in order: the metadata's name, the catalogue's name for the same file,
    // then, except for a full road map, the region followed by the kind's label. A title still
    // equal to the file's name means that no better one was found yet.
    if (m.title == name) {
      for (const catalog::MapPack& p : cat.maps) {
        if (p.file == name + ".pmtiles" && !p.name.empty()) {
          m.title = p.name;
          break;
        }
      }
    }
    if (m.title == name && m.kind != MapKind::kRoad) {
      m.title = m.region + " " + AsciiLower(m.KindLabel());
    }
    maps.push_back(std::move(m));
  }
  // Stable, so maps of one region and kind keep the byte order of their file names.
  std::stable_sort(maps.begin(), maps.end(),
                   [](const MapInfo& a, const MapInfo& b) {
                     if (a.region != b.region) return a.region < b.region;
                     return MapKindOrder(a.kind) < MapKindOrder(b.kind);
                   });
  for (MapInfo& m : maps) {
    // Maps with a problem are left out on both sides, as their bounds may never have been read
    // from a header.
    if (!m.problem.empty() || m.kind == MapKind::kTerrain) continue;
    for (const MapInfo& t : maps) {
      if (t.problem.empty() && t.kind == MapKind::kTerrain &&
          Overlap(m.bounds, t.bounds)) {
        m.terrain.push_back(t.name);
      }
    }
  }
  return maps;
}

std::vector<MapRow> MapRows(const std::string& map_dir,
                            const catalog::Catalog& cat) {
  std::vector<MapRow> rows;
  for (const MapInfo& m : InstalledMaps(map_dir, cat)) {
    rows.push_back({.name = m.name,
                    .title = m.title,
                    .kind_label = std::string(m.KindLabel()),
                    .size = m.size});
  }
  return rows;
}

Result<std::shared_ptr<pmtiles::Reader>> MapReader(const std::string& map_dir,
                                                   std::string_view name,
                                                   MapCache& cache) {
  // The name becomes part of a path, so it is checked before use: "a/b" is answered as a missing
  // file and can't lead into another folder.
  if (!ValidMapName(name)) return ErrNotExist;
  return cache.Get(map_dir + "/" + std::string(name) + ".pmtiles");
}

}  // namespace brm::server
