// Map records: their normal form, licence, download record and display
// order.
#include <algorithm>
#include <map>

#include "catalog/catalog.h"
#include "catalog/policy.h"

namespace brm::catalog {

// Works on a copy, so the record itself stays as it was. A second application changes nothing,
// which lets OrderMaps and Catalog::Map use it on maps that Parse() has already put in normal
// form.
MapPack MapPack::Normal() const {
  MapPack m = *this;
  if (m.region.empty()) m.region = m.id;
  // A terrain map's missing credit stays empty, so that CheckMap can refuse the map instead of
  // letting it carry the street-map credit.
  if (m.attribution.empty() && m.kind != MapKind::kTerrain) {
    m.attribution = std::string(kStreetAttribution);
  }
  return m;
}

std::string MapPack::Licence() const {
  return kind == MapKind::kTerrain ? std::string(internal::kTerrainLicence)
                                   : std::string(internal::kStreetLicence);
}

// The result's date and shelf stay empty, as a map record holds neither.
catalog::Pack MapPack::Pack() const {
  catalog::Pack p;
  p.id = id;
  p.name = name;
  p.topic = group;
  p.file = file;
  p.url = url;
  p.size = size;
  p.sha256 = sha256;
  p.licence = Licence();
  return p;
}

catalog::Pack PhoneFile::Pack(std::string_view id) const {
  catalog::Pack p;
  p.id = std::string(id);
  p.name = label;
  p.file = file;
  p.url = url;
  p.size = size;
  p.sha256 = sha256;
  return p;
}

std::vector<MapPack> OrderMaps(const std::vector<MapPack>& maps) {
  std::vector<std::string> groups;
  std::map<std::string, size_t> region_pos;
  std::vector<std::vector<MapPack>> by_group;
  for (const MapPack& raw : maps) {
    MapPack m = raw.Normal();
    auto g = std::find(groups.begin(), groups.end(), m.group);
    // Taken before push_back, which may invalidate g. For a new group it equals the old size, the
    // index its list is about to get.
    size_t gi = static_cast<size_t>(g - groups.begin());
    if (g == groups.end()) {
      groups.push_back(m.group);
      by_group.emplace_back();
    }
    // emplace leaves a known region alone, so a region keeps the position of its first appearance.
    region_pos.emplace(m.region, region_pos.size());
    by_group[gi].push_back(std::move(m));
  }
  auto less = [&](const MapPack& a, const MapPack& b) {
    bool ao = a.kind == MapKind::kOverview;
    bool bo = b.kind == MapKind::kOverview;
    // Two overview maps compare as equal whatever their regions, so the stable sort keeps them in
    // the order given.
    if (ao || bo) return ao && !bo;
    size_t ra = region_pos.at(a.region);
    size_t rb = region_pos.at(b.region);
    if (ra != rb) return ra < rb;
    // The kinds are numbered in display order.
    return a.kind < b.kind;
  };
  std::vector<MapPack> out;
  out.reserve(maps.size());
  for (auto& list : by_group) {
    std::stable_sort(list.begin(), list.end(), less);
    for (auto& m : list) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace brm::catalog
