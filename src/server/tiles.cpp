/*
 * Answers requests for map data: tiles from a PMTiles reader, glyph ranges and sprites from an
 * embedded tree. Each handler checks the path values before it reads anything, then sets the
 * headers, and last sends the body through WriteBytes, which also sends the status; headers must
 * therefore be complete before that call. ServeTile lets the archive's header choose the content
 * type and asks AcceptsEncoding whether the stored bytes can go out unchanged. The only state kept
 * between calls is the compiled patterns.
 */
#include "server/tiles.h"

#include <re2/re2.h>

#include "base/log.h"
#include "base/strings.h"

namespace brm::server {

namespace {

using httpserver::WriteError;

constexpr char kNotFound[] = "404 page not found";
constexpr char kUnreadable[] = "could not read this tile";

// Writes bytes whole with their length.
void WriteBytes(httpserver::ResponseWriter& w, std::string_view bytes) {
  w.headers().Set("Content-Length", std::to_string(bytes.size()));
  w.WriteHeader(200);
  (void)w.Write(bytes);
}

// An unsigned decimal number of at most max: digits only.
std::optional<uint64_t> ParseNumber(std::string_view s, uint64_t max) {
  // Checked before parsing, so that a sign, a space or an empty string is refused whatever
  // ParseUint would make of it.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  auto v = ParseUint(s, 10);
  if (!v || *v > max) return std::nullopt;
  return v;
}

// A weight of zero: "q=0" or "q=0." with up to three zeros.
bool ZeroWeight(std::string_view params) {
  // Compiled once, on first use, and never freed; matching on a shared RE2 is safe from several
  // threads.
  static const RE2* zero = new RE2(R"(q=0(\.0{0,3})?)");
  return RE2::FullMatch(params, *zero);
}

}  // namespace

std::optional<TileType> TileTypeOf(pmtiles::TileFormat type) {
  switch (type) {
    case pmtiles::TileFormat::kMvt:
      return TileType{".mvt", "application/vnd.mapbox-vector-tile"};
    case pmtiles::TileFormat::kPng:
      return TileType{".png", "image/png"};
    case pmtiles::TileFormat::kJpeg:
      return TileType{".jpg", "image/jpeg"};
    case pmtiles::TileFormat::kWebp:
      return TileType{".webp", "image/webp"};
    case pmtiles::TileFormat::kAvif:
      return TileType{".avif", "image/avif"};
    default:
      return std::nullopt;
  }
}

// Returns at the first element that names coding without refusing it. For "GZIP ; q = 0" the name
// is trimmed to "GZIP" and equals "gzip"; the parameters become "q=0", a refusal, so the loop goes
// on to the next element.
bool AcceptsEncoding(const httpserver::Request& r, std::string_view coding) {
  const std::string header = r.Header("Accept-Encoding");
  for (const std::string& part : Split(header, ",")) {
    std::string_view element = TrimSpace(part);
    std::string_view name = element, params;
    if (size_t semi = element.find(';'); semi != std::string_view::npos) {
      name = element.substr(0, semi);
      params = element.substr(semi + 1);
    }
    if (!EqualFoldAscii(TrimSpace(name), coding)) continue;
    if (!ZeroWeight(ReplaceAll(params, " ", ""))) return true;
  }
  return false;
}

void ServeTile(httpserver::ResponseWriter& w, const httpserver::Request& r,
               std::string_view name, pmtiles::Reader& reader) {
  const pmtiles::Header& h = reader.header();
  const std::optional<TileType> type = TileTypeOf(h.TileType);
  const std::string y_text = r.PathValue("y");
  // The last path value carries the extension, which must be the archive's own: "12.mvt" on a PNG
  // map is 404. The same extension is cut off below to leave "12".
  if (!type || !std::string_view(y_text).ends_with(type->extension)) {
    return WriteError(w, 404, kNotFound);
  }
  // The limits are those of the types cast to below. Without them a zoom of 256 would wrap to 0
  // and fetch another tile.
  auto z = ParseNumber(r.PathValue("z"), 255);
  auto x = ParseNumber(r.PathValue("x"), UINT32_MAX);
  auto y = ParseNumber(std::string_view(y_text).substr(
                           0, y_text.size() - type->extension.size()),
                       UINT32_MAX);
  if (!z || !x || !y) return WriteError(w, 404, kNotFound);

  auto tile = reader.Tile(static_cast<uint8_t>(*z), static_cast<uint32_t>(*x),
                          static_cast<uint32_t>(*y));
  if (!tile.ok()) {
    // The details go to the log; the browser gets only a fixed sentence.
    Logf("map %s tile %d/%d/%d: %v", name, *z, *x, *y, tile.error());
    return WriteError(w, 500, kUnreadable);
  }
  // Set ahead of the empty case, so a 204 may also be cached for an hour. Vary is needed because
  // one URL can yield gzip or inflated bytes, depending on the request.
  w.headers().Set("Cache-Control", "private, max-age=3600");
  w.headers().Set("Vary", "Accept-Encoding");
  if (tile->empty()) {
    w.WriteHeader(204);
    return;
  }
  w.headers().Set("Content-Type", type->content_type);
  switch (h.TileCompression) {
    // An unknown compression is sent as stored, with no Content-Encoding.
    case pmtiles::Compression::kUnknown:
    case pmtiles::Compression::kNone:
      return WriteBytes(w, *tile);
    case pmtiles::Compression::kGzip: {
      if (AcceptsEncoding(r, "gzip")) {
        w.headers().Set("Content-Encoding", "gzip");
        return WriteBytes(w, *tile);
      }
      // A damaged tile, or one that inflates beyond 8 << 20 = 8388608 bytes, ends as a 500.
      auto plain = pmtiles::Gunzip(*tile, kMaxInflated);
      if (!plain.ok()) return WriteError(w, 500, kUnreadable);
      return WriteBytes(w, *plain);
    }
    case pmtiles::Compression::kBrotli:
      if (AcceptsEncoding(r, "br")) {
        w.headers().Set("Content-Encoding", "br");
        return WriteBytes(w, *tile);
      }
      // Brotli and zstd are not inflated here, so a browser that does not take them gets the 406
      // below.
      break;
    case pmtiles::Compression::kZstd:
      if (AcceptsEncoding(r, "zstd")) {
        w.headers().Set("Content-Encoding", "zstd");
        return WriteBytes(w, *tile);
      }
      break;
  }
  WriteError(w, 406, "this browser cannot decode this map's tile compression");
}

void ServeGlyphs(httpserver::ResponseWriter& w, const httpserver::Request& r,
                 const embed::Tree& assets) {
  static const RE2* range_pattern =
      new RE2(R"(^([0-9]{1,5})-([0-9]{1,5})\.pbf$)");
  const std::string range = r.PathValue("range");
  uint32_t first = 0, last = 0;
  // Only whole blocks of 256 pass: "256-511" does, as 256 % 256 is 0 and 511 is 256 + 255, while
  // "128-383" does not. The last block is "65280-65535". Five digits at most always fit in
  // uint32_t.
  if (!RE2::FullMatch(range, *range_pattern, &first, &last) ||
      first % 256 != 0 || last != first + 255 || last > 65535) {
    return WriteError(w, 404, kNotFound);
  }
  w.headers().Set("Content-Type", "application/x-protobuf");
  w.headers().Set("Cache-Control", "private, max-age=86400");
  for (const std::string& part : Split(r.PathValue("stack"), ",")) {
    std::string_view font = TrimSpace(part);
    // Names with a slash or a leading dot are skipped, which keeps the path to one folder directly
    // under fonts/; the rest of the stack is still tried.
    if (font.empty() || font.find_first_of("/\\") != std::string_view::npos ||
        font.starts_with(".")) {
      continue;
    }
    auto bytes = assets.ReadFile("fonts/" + std::string(font) + "/" + range);
    if (bytes.ok()) return WriteBytes(w, *bytes);
    // Any failure but a missing range ends the search with no glyphs.
    if (!Is(bytes.error(), ErrNotExist)) break;
  }
  // No font had the range: the answer is a 200 with an empty body, not a 404.
  WriteBytes(w, "");
}

void ServeSprite(httpserver::ResponseWriter& w, const httpserver::Request& r,
                 const embed::Tree& assets) {
  const std::string file = r.PathValue("file");
  std::string_view type;
  // Only these four names are served, so the request cannot name any other file of the tree.
  if (file == "dark.png" || file == "dark@2x.png") {
    type = "image/png";
  } else if (file == "dark.json" || file == "dark@2x.json") {
    type = "application/json";
  } else {
    return WriteError(w, 404, kNotFound);
  }
  auto bytes = assets.ReadFile("sprites/" + file);
  if (!bytes.ok()) return WriteError(w, 404, kNotFound);
  w.headers().Set("Content-Type", type);
  w.headers().Set("Cache-Control", "private, max-age=86400");
  WriteBytes(w, *bytes);
}

}  // namespace brm::server
