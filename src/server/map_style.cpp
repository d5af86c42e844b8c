/*
 * Builds the JSON style that a map is drawn from. A terrain map gets a dark background and its own
 * relief; any other map gets a vector source and the given base layers, with the relief of its
 * terrains slid in among them. Each terrain adds a source, a layer and a metadata entry, tied
 * together by the same source id. The credit text of a terrain map first passes through a small
 * tag scanner, which rebuilds it as escaped text with plain web links.
 */
#include "server/map_style.h"

#include <cctype>

#include "base/html.h"
#include "base/strings.h"
#include "server/tiles.h"

namespace brm::server {

// Returned by MapStyle when the base layers do not parse or are not an array. A terrain map does
// not read them and so cannot give this error.
const Error ErrStyleMissing = Error::Sentinel("map style missing");

namespace {

// The web addresses behind the credit links.
constexpr char kProtomapsURL[] = "https://protomaps.com";
constexpr char kOSMCopyrightURL[] = "https://www.openstreetmap.org/copyright";
constexpr char kMapterhornAttributionURL[] =
    "https://mapterhorn.com/attribution";

std::string Link(std::string_view url, std::string_view text) {
  return "<a href=\"" + html::EscapeString(url) + "\">" +
         html::EscapeString(text) + "</a>";
}

json::Value Bounds(const MapInfo& m) {
  return json::Value::array(
      {m.bounds[0], m.bounds[1], m.bounds[2], m.bounds[3]});
}

// The one place that forms this id. The source's key, the layer's source and the metadata entry
// must agree on it: a map "alps" gives "terrain-alps" and the layer "hillshade-terrain-alps".
std::string TerrainSourceID(const MapInfo& t) { return "terrain-" + t.name; }

json::Value TerrainSource(const MapInfo& t) {
  // An unknown tile type leaves the address without an extension instead of failing the whole
  // style.
  const std::optional<TileType> type = TileTypeOf(t.tile_type);
  std::string attribution = SafeAttribution(t.attribution);
  // Tested after the cleaning, so a credit made of nothing but markup, such as "<b></b>", also
  // gets the default one.
  if (attribution.empty()) {
    attribution = Link(kMapterhornAttributionURL, "© Mapterhorn");
  }
  return json::Value{
      {"type", "raster-dem"},
      {"encoding", "terrarium"},
      {"tileSize", 512},
      {"tiles", json::Value::array({"/maps/" + t.name + "/{z}/{x}/{y}" +
                                    std::string(type ? type->extension : "")})},
      {"minzoom", t.min_zoom},
      {"maxzoom", t.max_zoom},
      {"bounds", Bounds(t)},
      {"attribution", attribution},
  };
}

json::Value ReliefLayer(const std::string& source) {
  return json::Value{
      {"id", "hillshade-" + source},
      {"type", "hillshade"},
      {"source", source},
      {"paint",
       {{"hillshade-exaggeration", 0.45},
        {"hillshade-shadow-color", "#000000"},
        {"hillshade-highlight-color", "#8fb0ff"},
        {"hillshade-accent-color", "#1a2240"},
        {"hillshade-illumination-anchor", "map"}}},
  };
}

json::Value TerrainEntry(const MapInfo& t) {
  return json::Value{{"source", TerrainSourceID(t)},
                     {"maxzoom", t.max_zoom},
                     {"bounds", Bounds(t)}};
}

// The text of one attribute of a tag's inside ("a href='x' title=y"),
// matched without regard to case, with its character references decoded.
std::optional<std::string> Attribute(std::string_view tag,
                                     std::string_view want) {
  size_t i = 0;
  auto skip_space = [&] {
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
      ++i;
  };
  // Past the tag's name.
  while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])))
    ++i;
  // Each round reads one name with its optional value and moves i forward by at least one
  // character, so the loop ends at the end of the tag.
  while (true) {
    skip_space();
    if (i >= tag.size()) return std::nullopt;
    const size_t start = i;
    while (i < tag.size() && tag[i] != '=' && tag[i] != '/' &&
           !std::isspace(static_cast<unsigned char>(tag[i])))
      ++i;
    std::string_view name = tag.substr(start, i - start);
    if (name.empty()) {
      ++i;  // a stray "/"
      continue;
    }
    // Spaces may stand on both sides of the "=", as in "href = 'x'".
    skip_space();
    std::string_view value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      skip_space();
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        const size_t end = tag.find(quote, i);
        // A quote that is never closed takes the rest of the tag as its value.
        value = tag.substr(i, end == std::string_view::npos ? end : end - i);
        i = end == std::string_view::npos ? tag.size() : end + 1;
      } else {
        const size_t v = i;
        while (i < tag.size() &&
               !std::isspace(static_cast<unsigned char>(tag[i])))
          ++i;
        value = tag.substr(v, i - v);
      }
    }
    // The first match wins, and an attribute without a value gives an empty string, not nullopt.
    // Decoding here lets the caller test the address as a browser would read it, "https&#58;//x"
    // included.
    if (EqualFoldAscii(name, want)) return html::UnescapeString(value);
  }
}

// The lower-case name of a tag's inside ("/A href" gives "a").
std::string TagName(std::string_view tag) {
  if (tag.starts_with("/")) tag.remove_prefix(1);
  // Stops at the first character that is not a letter or digit: "br/" gives "br", and "!doctype"
  // gives an empty name.
  size_t n = 0;
  while (n < tag.size() && std::isalnum(static_cast<unsigned char>(tag[n])))
    ++n;
  return AsciiLower(tag.substr(0, n));
}

// Where the element that began before i ends: past its closing tag, found
// without regard to case, or the end of the text.
size_t PastClosing(std::string_view s, size_t i, const std::string& name) {
  // Lower-casing ASCII keeps the length, so a position in the copy is valid in s. In
  // "<script>x</SCRIPT >y" with i = 8 the closing tag is found at 9 and its ">" at 18, and the
  // result is 19, the "y".
  const std::string lower = AsciiLower(s);
  const size_t close = lower.find("</" + name, i);
  if (close == std::string::npos) return s.size();
  const size_t gt = s.find('>', close);
  return gt == std::string_view::npos ? s.size() : gt + 1;
}

}  // namespace

std::string SafeAttribution(std::string_view s) {
  std::string out;
  bool in_link = false;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      // When no further "<" follows, find gives npos, and the minimum cuts that down to the end of
      // the text.
      const size_t next = std::min(s.find('<', i), s.size());
      // Text between tags, its references decoded and everything escaped
      // again, so no markup can pass through it.
      out += html::EscapeString(html::UnescapeString(s.substr(i, next - i)));
      i = next;
      continue;
    }
    // Only a letter, "/" or "!" after "<" opens a tag; otherwise the "<"
    // is text.
    const char after = i + 1 < s.size() ? s[i + 1] : ' ';
    if (!std::isalpha(static_cast<unsigned char>(after)) && after != '/' &&
        after != '!') {
      out += "&lt;";
      ++i;
      continue;
    }
    if (s.substr(i).starts_with("<!--")) {
      // A comment that is never closed drops the rest of the text.
      const size_t end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    const size_t gt = s.find('>', i);
    // Without a ">" this is no complete tag, so the rest is shown as text: "<a hre" becomes "&lt;a
    // hre".
    if (gt == std::string_view::npos) {
      out += html::EscapeString(s.substr(i));
      break;
    }
    const std::string_view tag = s.substr(i + 1, gt - i - 1);
    const std::string name = TagName(tag);
    const bool closing = tag.starts_with("/");
    i = gt + 1;
    // The content of these two is code, not words to show, so it is skipped together with the
    // tags.
    if (!closing && (name == "script" || name == "style")) {
      i = PastClosing(s, i, name);
      continue;
    }
    if (name != "a") continue;
    if (closing) {
      // A closing tag is written only for a link that was written, so the end tag of a refused
      // link disappears too.
      if (in_link) out += "</a>";
      in_link = false;
      continue;
    }
    std::optional<std::string> href = Attribute(tag, "href");
    if (!href) continue;
    const std::string url(TrimSpace(*href));
    const std::string lower = AsciiLower(url);
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
      continue;
    }
    // HTML does not allow a link inside a link, so a second one ends the first.
    if (in_link) out += "</a>";
    out += "<a href=\"" + html::EscapeString(url) + "\">";
    in_link = true;
  }
  // A link left open would otherwise run on into whatever the page shows after the credit.
  if (in_link) out += "</a>";
  return out;
}

Result<json::Value> MapStyle(const MapInfo& map,
                             const std::vector<MapInfo>& maps,
                             std::string_view layers_json) {
  json::Value sources = json::Value::object();
  json::Value layers = json::Value::array();
  json::Value terrain = json::Value::array();
  if (map.kind == MapKind::kTerrain) {
    sources[TerrainSourceID(map)] = TerrainSource(map);
    layers.push_back(json::Value{{"id", "background"},
                                 {"type", "background"},
                                 {"paint", {{"background-color", "#070912"}}}});
    layers.push_back(ReliefLayer(TerrainSourceID(map)));
    terrain.push_back(TerrainEntry(map));
  } else {
    auto base = json::Parse(layers_json);
    if (!base.ok() || !base->is_array()) return ErrStyleMissing;
    sources["protomaps"] = json::Value{
        {"type", "vector"},
        {"tiles",
         json::Value::array({"/maps/" + map.name + "/{z}/{x}/{y}.mvt"})},
        {"minzoom", map.min_zoom},
        {"maxzoom", map.max_zoom},
        {"bounds", Bounds(map)},
        {"attribution",
         Link(kProtomapsURL, "Protomaps") + " · " +
             Link(kOSMCopyrightURL, "© OpenStreetMap contributors")},
    };
    json::Value relief = json::Value::array();
    for (const MapInfo& t : maps) {
      // Keeps the order of maps, not that of map.terrain. A name in map.terrain that matches no
      // map adds nothing.
      if (std::find(map.terrain.begin(), map.terrain.end(), t.name) ==
          map.terrain.end()) {
        continue;
      }
      sources[TerrainSourceID(t)] = TerrainSource(t);
      relief.push_back(ReliefLayer(TerrainSourceID(t)));
      terrain.push_back(TerrainEntry(t));
    }
    // The relief goes under the roads: after the leading background and
    // fill layers.
    size_t at = base->size();
    // Finds the first layer that is neither background nor fill. For background, fill, line, fill
    // that is index 2, so the relief lands between the first fill and the line, and the later fill
    // stays above it. Entries without a type in text form are passed over and do not end the
    // search.
    for (size_t i = 0; i < base->size(); ++i) {
      const json::Value& l = (*base)[i];
      if (!l.is_object() || !l.contains("type") || !l["type"].is_string()) {
        continue;
      }
      const std::string& type = l["type"].get_ref<const std::string&>();
      if (type != "background" && type != "fill") {
        at = i;
        break;
      }
    }
    for (size_t i = 0; i < base->size(); ++i) {
      if (i == at) {
        for (json::Value& r : relief) layers.push_back(std::move(r));
      }
      layers.push_back(std::move((*base)[i]));
    }
    // The loop above does not reach this index, so a base of background and fill layers alone, or
    // an empty one, gets its relief at the end. For the same reason the relief is moved out only
    // once.
    if (at == base->size()) {
      for (json::Value& r : relief) layers.push_back(std::move(r));
    }
  }
  // The terrain metadata is null, not an empty array, when the map has no relief.
  return json::Value{
      {"version", 8},
      {"name", "Brindlemarsh night"},
      {"glyphs", "/maps/assets/fonts/{fontstack}/{range}.pbf"},
      {"sprite", "/maps/assets/sprites/dark"},
      {"sources", std::move(sources)},
      {"layers", std::move(layers)},
      {"metadata",
       {{"brindlemarsh:terrain",
         terrain.empty() ? json::Value(nullptr) : std::move(terrain)}}},
  };
}

}  // namespace brm::server
