// Decoding and validating the two catalogue documents.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "catalog/decode.h"
#include "catalog/host.h"
#include "catalog/policy.h"

namespace brm::catalog {

namespace {

using internal::Fields;

// Checks types only; the rules on the values are CheckModel's. The caller passes "models.phone" as
// where, so a bad size is reported as "models.phone.size".
Result<void> DecodePhone(const json::Value& v, const std::string& where,
                         PhoneFile& out) {
  BRM_ASSIGN_OR_RETURN(Fields f, Fields::Of(v, where, "catalog.PhoneFile"));
  BRM_RETURN_IF_ERROR(f.Read("label", out.label));
  BRM_RETURN_IF_ERROR(f.Read("file", out.file));
  BRM_RETURN_IF_ERROR(f.Read("url", out.url));
  BRM_RETURN_IF_ERROR(f.Read("size", out.size));
  BRM_RETURN_IF_ERROR(f.Read("sha256", out.sha256));
  return Ok();
}

// Absent and null members keep their defaults, so a missing id arrives as an empty string and is
// refused later by CheckModel, not here. The first member of a wrong type, in the order read
// below, ends the decoding.
Result<Model> DecodeModel(const json::Value& v) {
  Model m;
  BRM_ASSIGN_OR_RETURN(Fields f, Fields::Of(v, "models", "catalog.Model"));
  BRM_RETURN_IF_ERROR(f.Read("id", m.id));
  BRM_RETURN_IF_ERROR(f.Read("name", m.name));
  BRM_RETURN_IF_ERROR(f.Read("ollama", m.ollama));
  BRM_RETURN_IF_ERROR(f.Read("role", m.role));
  BRM_RETURN_IF_ERROR(f.Read("maker", m.maker));
  BRM_RETURN_IF_ERROR(f.Read("origin", m.origin));
  BRM_RETURN_IF_ERROR(f.Read("licence", m.licence));
  BRM_RETURN_IF_ERROR(f.Read("digest", m.digest));
  BRM_RETURN_IF_ERROR(f.Read("notes", m.notes));
  // An absent or null phone leaves m.phone unset. An empty object does set it, and CheckModel then
  // refuses the model for the missing label.
  if (const json::Value* phone = f.Member("phone")) {
    PhoneFile p;
    BRM_RETURN_IF_ERROR(DecodePhone(*phone, f.Where("phone"), p));
    m.phone = std::move(p);
  }
  return m;
}

// Errors name the list and the member but not the entry: a string for a size reads as "packs.size"
// whichever pack it is in.
Result<catalog::Pack> DecodePack(const json::Value& v) {
  catalog::Pack p;
  BRM_ASSIGN_OR_RETURN(Fields f, Fields::Of(v, "packs", "catalog.Pack"));
  BRM_RETURN_IF_ERROR(f.Read("id", p.id));
  BRM_RETURN_IF_ERROR(f.Read("name", p.name));
  BRM_RETURN_IF_ERROR(f.Read("topic", p.topic));
  BRM_RETURN_IF_ERROR(f.Read("file", p.file));
  BRM_RETURN_IF_ERROR(f.Read("url", p.url));
  BRM_RETURN_IF_ERROR(f.Read("size", p.size));
  BRM_RETURN_IF_ERROR(f.Read("sha256", p.sha256));
  BRM_RETURN_IF_ERROR(f.Read("licence", p.licence));
  BRM_RETURN_IF_ERROR(f.Read("date", p.date));
  BRM_RETURN_IF_ERROR(f.Read("shelf", p.shelf));
  return p;
}

// A map as decoded, with its word for its kind as written: the word is
// checked only once the rules before it have passed.
struct DecodedMap {
  MapPack record;
  std::string word;
};

Result<DecodedMap> DecodeMap(const json::Value& v) {
  DecodedMap d;
  MapPack& m = d.record;
  BRM_ASSIGN_OR_RETURN(Fields f, Fields::Of(v, "maps", "catalog.MapPack"));
  BRM_RETURN_IF_ERROR(f.Read("id", m.id));
  BRM_RETURN_IF_ERROR(f.Read("region", m.region));
  BRM_RETURN_IF_ERROR(f.Read("kind", d.word));
  BRM_RETURN_IF_ERROR(f.Read("name", m.name));
  BRM_RETURN_IF_ERROR(f.Read("group", m.group));
  BRM_RETURN_IF_ERROR(f.Read("bbox", m.bbox));
  BRM_RETURN_IF_ERROR(f.Read("file", m.file));
  BRM_RETURN_IF_ERROR(f.Read("url", m.url));
  BRM_RETURN_IF_ERROR(f.Read("size", m.size));
  BRM_RETURN_IF_ERROR(f.Read("sha256", m.sha256));
  BRM_RETURN_IF_ERROR(f.Read("attribution", m.attribution));
  return d;
}

Result<catalog::Bundle> DecodeBundle(const json::Value& v) {
  catalog::Bundle b;
  BRM_ASSIGN_OR_RETURN(Fields f, Fields::Of(v, "bundles", "catalog.Bundle"));
  BRM_RETURN_IF_ERROR(f.Read("id", b.id));
  BRM_RETURN_IF_ERROR(f.Read("name", b.name));
  // A null in this list becomes an empty string, which CheckBundle refuses because no accepted
  // pack has an empty id.
  BRM_RETURN_IF_ERROR(f.Read("packs", b.packs));
  return b;
}

// The kind a map's word names; a map without one is a road map.
std::optional<MapKind> MapKindOf(std::string_view word) {
  // The empty word has to be caught here, since ParseMapKind refuses it; an unknown word such as
  // "sat" gives nullopt.
  return word.empty() ? MapKind::kRoad : ParseMapKind(word);
}

// Decodes a member that is a list of records; null or absent is no list.
template <typename T, typename Fn>
Result<std::vector<T>> DecodeList(const Fields& doc, std::string_view key,
                                  Fn decode) {
  std::vector<T> out;
  const json::Value* list = doc.Member(key);
  if (list == nullptr) return out;
  if (!list->is_array()) {
    return internal::TypeError(*list, doc.Where(key), "[]catalog.record");
  }
  // A null item is not skipped: Fields::Of accepts it, so it becomes a record of defaults, which
  // validation refuses for its empty id.
  for (const auto& item : *list) {
    BRM_ASSIGN_OR_RETURN(T record, decode(item));
    out.push_back(std::move(record));
  }
  return out;
}

// Both documents as decoded, before any rule has been checked. Maps still carry the word for their
// kind, which the Catalog's own records have no place for.
struct Documents {
  std::vector<Model> models;
  std::vector<std::string> mirrors;
  std::vector<catalog::Pack> packs;
  std::vector<catalog::Bundle> bundles;
  std::vector<DecodedMap> maps;
};

Result<void> DecodeModels(std::string_view text, Documents& docs) {
  BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  // doc points into v, so v has to outlive it. The decoded records own their strings and outlive
  // both.
  BRM_ASSIGN_OR_RETURN(Fields doc, Fields::Of(v, "", "catalog.modelsDoc"));
  BRM_ASSIGN_OR_RETURN(docs.models,
                       DecodeList<Model>(doc, "models", DecodeModel));
  return Ok();
}

Result<void> DecodeContent(std::string_view text, Documents& docs) {
  BRM_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  BRM_ASSIGN_OR_RETURN(Fields doc, Fields::Of(v, "", "catalog.contentDoc"));
  // Without this member the list stays empty, and then each pack, map and phone file fails the
  // mirror check.
  BRM_RETURN_IF_ERROR(doc.Read("mirrors", docs.mirrors));
  BRM_ASSIGN_OR_RETURN(docs.packs,
                       DecodeList<catalog::Pack>(doc, "packs", DecodePack));
  BRM_ASSIGN_OR_RETURN(
      docs.bundles, DecodeList<catalog::Bundle>(doc, "bundles", DecodeBundle));
  BRM_ASSIGN_OR_RETURN(docs.maps,
                       DecodeList<DecodedMap>(doc, "maps", DecodeMap));
  return Ok();
}

// Applies the catalogue's rules one record at a time and stops at the first one broken. Each check
// looks the id up in ids_ and adds it only after all the record's rules have passed, so a single
// Validator has to see the whole catalogue for ids to be unique across the four kinds of record.
class Validator {
 public:
  explicit Validator(const std::vector<std::string>& mirrors)
      : mirrors_(mirrors) {}

  // Takes the model by mutable reference because it also rewrites the digest; the other checks
  // leave their record as it is.
  Result<void> CheckModel(Model& m) {
    // Comes first because the messages that follow identify the model by its id.
    if (m.id.empty() || ids_.count(m.id) != 0) {
      return Errorf("catalog: duplicate or empty model id %q", m.id);
    }
    if (!internal::AllowedLicence(m.licence)) {
      return Errorf("catalog: model %s: licence %q is not allowed", m.id,
                    m.licence);
    }
    if (internal::BlockedOrigin(m.origin)) {
      return Errorf("catalog: model %s: origin %q is not allowed", m.id,
                    m.origin);
    }
    // Searches the id and the server tag in one pass; the space keeps the end of one from running
    // into the start of the other.
    if (BlockedFamily(m.id + " " + m.ollama)) {
      return Errorf("catalog: model %s: model family is not allowed", m.id);
    }
    if (m.role != "chat" && m.role != "embed" && m.role != "guard") {
      return Errorf("catalog: model %s: unknown role %q", m.id, m.role);
    }
    // The 64 digits with or without "sha256:" in front are stored in the same bare form. An empty
    // digest means the model is not pinned, and passes.
    std::string digest(TrimPrefix(m.digest, "sha256:"));
    if (!digest.empty() && !internal::IsSHA256(digest)) {
      return Errorf("catalog: model %s: bad digest", m.id);
    }
    m.digest = digest;
    if (m.phone) {
      const PhoneFile& p = *m.phone;
      if (m.role != "chat" || p.label.empty()) {
        return Errorf(
            "catalog: model %s: a phone file needs a chat model and a label",
            m.id);
      }
      // The https, mirror, hash and size rules repeat those of CheckFile with wording for phone
      // files, so a change to the download rules has to be made in both places.
      if (!p.url.starts_with("https://") ||
          !IsMirror(internal::HostOf(p.url))) {
        return Errorf(
            "catalog: model %s: phone file must come over https from a mirror",
            m.id);
      }
      if (!internal::IsSHA256(p.sha256) || p.size <= 0) {
        return Errorf("catalog: model %s: phone file needs a size and a sha256",
                      m.id);
      }
      if (!internal::IsPhoneFileName(p.file)) {
        return Errorf("catalog: model %s: bad phone file name %q", m.id,
                      p.file);
      }
    }
    ids_.insert(m.id);
    return Ok();
  }

  Result<void> CheckPack(const catalog::Pack& p) {
    if (p.id.empty() || ids_.count(p.id) != 0) {
      return Errorf("catalog: duplicate or empty pack id %q", p.id);
    }
    // Runs before the topic and shelf rules, so a pack that breaks several is reported for its
    // download first.
    BRM_RETURN_IF_ERROR(CheckFile("pack", p.id, p.url, p.sha256, p.size));
    if (p.topic.empty()) return Errorf("catalog: pack %s: missing topic", p.id);
    if (!internal::ValidShelf(p.shelf)) {
      return Errorf("catalog: pack %s: unknown shelf %q", p.id, p.shelf);
    }
    // The slash makes the file name match the whole last segment of the path: for "a.zim" a URL
    // ending in "/a.zim" passes, while "/extra-a.zim" fails although it ends with the same
    // letters.
    if (!internal::IsPackFileName(p.file) || !p.url.ends_with("/" + p.file)) {
      return Errorf("catalog: pack %s: file name does not match URL", p.id);
    }
    ids_.insert(p.id);
    return Ok();
  }

  // kind is the map's word for its kind. REQUIRES: m is in normal form,
  // with its kind set from a known word.
  Result<void> CheckMap(const MapPack& m, std::string_view kind) {
    if (m.id.empty() || ids_.count(m.id) != 0) {
      return Errorf("catalog: duplicate or empty map id %q", m.id);
    }
    if (m.name.empty() || m.group.empty()) {
      return Errorf("catalog: map %s: missing name or group", m.id);
    }
    BRM_RETURN_IF_ERROR(CheckFile("map", m.id, m.url, m.sha256, m.size));
    // Ties three values together: the id "central-africa-light" needs the file
    // "central-africa-light.pmtiles" and a URL whose last segment is that name.
    if (!internal::IsMapFileName(m.file) || m.file != m.id + ".pmtiles" ||
        !m.url.ends_with("/" + m.file)) {
      return Errorf(
          "catalog: map %s: file name must be the id plus .pmtiles and match "
          "the URL",
          m.id);
    }
    if (m.id == internal::kReservedMapID) {
      return Errorf("catalog: map id %q is reserved", m.id);
    }
    if (!SaneBBox(m.bbox)) {
      return Errorf(
          "catalog: map %s: bbox must be [west, south, east, north] in degrees",
          m.id);
    }
    // With an unknown word the record still has its default kind, road. Failing here keeps the
    // next rule from judging it as a road map and giving a misleading message.
    if (!MapKindOf(kind)) {
      return Errorf("catalog: map %s: unknown kind %q", m.id, kind);
    }
    // Region "us-alaska" thus has the ids "us-alaska", "us-alaska-light" and "us-alaska-terrain".
    // Since ids are unique, a region has at most one map of each of these kinds. An overview map
    // matches none of the three cases, so its id and region are not compared.
    if ((m.kind == MapKind::kRoad && m.id != m.region) ||
        (m.kind == MapKind::kRoadLight && m.id != m.region + "-light") ||
        (m.kind == MapKind::kTerrain && m.id != m.region + "-terrain")) {
      return Errorf(
          "catalog: map %s: a %s map's id must be its region %q plus the "
          "kind's suffix",
          m.id, KindName(m.kind), m.region);
    }
    // Only a terrain map can still be without one, as the normal form has given the other kinds
    // the street-map credit.
    if (m.attribution.empty()) {
      return Errorf("catalog: map %s: a terrain map needs its attribution",
                    m.id);
    }
    ids_.insert(m.id);
    return Ok();
  }

  // pack_ids holds the ids of packs alone. Looking in ids_ instead would let a bundle list a model
  // or a map.
  Result<void> CheckBundle(const catalog::Bundle& b,
                           const std::set<std::string>& pack_ids) {
    if (b.id.empty() || ids_.count(b.id) != 0) {
      return Errorf("catalog: duplicate or empty bundle id %q", b.id);
    }
    if (b.name.empty() || b.packs.empty()) {
      return Errorf("catalog: bundle %s: missing name or packs", b.id);
    }
    std::set<std::string> listed;
    for (const std::string& id : b.packs) {
      // insert reports false when the id is already in the set, so one call both records the pack
      // and finds a repeat.
      if (pack_ids.count(id) == 0 || !listed.insert(id).second) {
        return Errorf("catalog: bundle %s: unknown or repeated pack %q", b.id,
                      id);
      }
    }
    ids_.insert(b.id);
    return Ok();
  }

 private:
  // The download rules of a pack's or a map's file: https from a mirror,
  // with a SHA-256 and a size.
  Result<void> CheckFile(std::string_view kind, const std::string& id,
                         const std::string& url, const std::string& sha256,
                         int64_t size) const {
    // The comparison is exact, so a scheme in capitals is refused too.
    if (!url.starts_with("https://")) {
      return Errorf("catalog: %s %s: URL must be https", kind, id);
    }
    std::string host = internal::HostOf(url);
    if (!IsMirror(host)) {
      return Errorf("catalog: %s %s: host %q is not in mirrors", kind, id,
                    host);
    }
    if (!internal::IsSHA256(sha256)) {
      return Errorf("catalog: %s %s: bad sha256", kind, id);
    }
    // An absent size has stayed at its default of 0, so it fails here together with zero and
    // negative ones.
    if (size < 1) return Errorf("catalog: %s %s: missing size", kind, id);
    return Ok();
  }

  // Compares whole names: a subdomain of a mirror has to be listed itself to count.
  bool IsMirror(const std::string& host) const {
    return std::find(mirrors_.begin(), mirrors_.end(), host) != mirrors_.end();
  }

  // The count is tested before the elements are read. With west below east, the two outer limits
  // keep both values within -180 to 180, and the same goes for latitude with 90. A box across the
  // 180th meridian, such as west 170 and east -170, is refused.
  static bool SaneBBox(const std::vector<double>& b) {
    if (b.size() != 4) return false;
    double west = b[0], south = b[1], east = b[2], north = b[3];
    return west >= -180 && east <= 180 && south >= -90 && north <= 90 &&
           west < east && south < north;
  }

  // Refers to the caller's list, which must stay alive and unmoved while checks run; Parse() moves
  // it into the Catalog only after the last one.
  const std::vector<std::string>& mirrors_;
  std::set<std::string> ids_;  // models, packs, maps and bundles together
};

}  // namespace

// Decodes both documents, validates the records, then moves them into the Catalog, so a failure at
// any point returns no partial catalogue. Because decoding comes first for both, a wrong type in
// the content document is reported ahead of a refused licence in the models document.
Result<Catalog> Parse(std::string_view models_json,
                      std::string_view content_json) {
  Documents docs;
  if (auto r = DecodeModels(models_json, docs); !r.ok()) {
    return Errorf("catalog: models: %w", r.error());
  }
  if (auto r = DecodeContent(content_json, docs); !r.ok()) {
    return Errorf("catalog: content: %w", r.error());
  }
  Validator v(docs.mirrors);
  // The order of these passes decides who is blamed for a shared id: a map that reuses a pack's id
  // is reported, not the pack.
  for (Model& m : docs.models) BRM_RETURN_IF_ERROR(v.CheckModel(m));
  for (const catalog::Pack& p : docs.packs) BRM_RETURN_IF_ERROR(v.CheckPack(p));
  for (DecodedMap& m : docs.maps) {
    // The normal form depends on the kind; an unknown word fails below.
    if (std::optional<MapKind> kind = MapKindOf(m.word)) m.record.kind = *kind;
    // Has to come before CheckMap, which compares id and region. A road map "x" without a region
    // gets region "x" and passes; a light map "x-light" without one gets region "x-light", would
    // need the id "x-light-light", and is refused.
    m.record = m.record.Normal();
    BRM_RETURN_IF_ERROR(v.CheckMap(m.record, m.word));
  }
  // Collected from the whole list before the first bundle is checked, so a bundle may name packs
  // in any order.
  std::set<std::string> pack_ids;
  for (const catalog::Pack& p : docs.packs) pack_ids.insert(p.id);
  for (const catalog::Bundle& b : docs.bundles) {
    BRM_RETURN_IF_ERROR(v.CheckBundle(b, pack_ids));
  }
  Catalog c;
  c.models = std::move(docs.models);
  c.packs = std::move(docs.packs);
  // Only the record moves on; the word has served its purpose once the kind is set and checked.
  for (DecodedMap& m : docs.maps) c.maps.push_back(std::move(m.record));
  c.bundles = std::move(docs.bundles);
  c.mirrors = std::move(docs.mirrors);
  return c;
}

// Returns a copy, which stays valid after the catalogue is gone. Parse() keeps ids unique, so in
// its catalogues the first match is the only one.
std::optional<catalog::Pack> Catalog::Pack(std::string_view id) const {
  for (const auto& p : packs) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

std::optional<MapPack> Catalog::Map(std::string_view id) const {
  for (const auto& m : maps) {
    // Changes nothing for maps that came through Parse(), but gives normal form for a Catalog
    // filled in by hand as well.
    if (m.id == id) return m.Normal();
  }
  return std::nullopt;
}

std::optional<catalog::Bundle> Catalog::Bundle(std::string_view id) const {
  for (const auto& b : bundles) {
    if (b.id == id) return b;
  }
  return std::nullopt;
}

}  // namespace brm::catalog
