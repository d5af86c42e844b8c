/*
 * Lists the catalogue's maps and installs a user's own map file. ListMaps builds the listing as
 * text, checking the disk only for whether each file exists, and MapsCmd prints it. AddMap checks
 * the map's name and header before it creates anything, then has CopyFile put the file in place.
 * The copy gets its final name only once it is complete, so a failed one leaves an earlier map of
 * that name as it was.
 */
#include "cmd/brindlemarsh/maps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "cmd/brindlemarsh/term.h"
#include "pmtiles/pmtiles.h"
#include "server/mapname.h"

namespace brm::cli {

namespace {

// The extension as the commands take it: from the last "." after the last
// "/" or "\".
std::string Extension(const std::string& path) {
  // A dot in a folder name does not count: "a.b/map" has its last dot at 1 and its slash at 3, so
  // the extension is empty.
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  return path.substr(dot);
}

}  // namespace

bool IsMapFile(const std::string& path) {
  return EqualFoldAscii(Extension(path), ".pmtiles");
}

void ListMaps(std::string& out, const std::vector<catalog::MapPack>& maps,
              const std::string& map_dir) {
  if (maps.empty()) {
    out +=
        "No maps in the catalogue yet. Add your own with: brindlemarsh add "
        "FILE.pmtiles\n";
    return;
  }
  std::vector<std::string> attributions;
  bool first = true;
  std::string group;
  for (const catalog::MapPack& m : catalog::OrderMaps(maps)) {
    // A heading is printed whenever the group changes, so one heading per group depends on
    // OrderMaps keeping a group's maps together. Testing first as well gives a heading even to an
    // opening group whose name is empty.
    if (first || m.group != group) {
      if (!first) out += "\n";
      out += m.group + "\n";
      group = m.group;
      first = false;
    }
    bool on_disk = Exists(map_dir + "/" + m.file);
    out += Sprintf("  %-24s %9s  %-10s  %s%s\n", m.id, HumanBytes(m.size),
                   catalog::KindName(m.kind), m.name,
                   on_disk ? "  [on disk]" : "");
    if (!m.attribution.empty() &&
        std::find(attributions.begin(), attributions.end(), m.attribution) ==
            attributions.end()) {
      attributions.push_back(m.attribution);
    }
  }
  out += Sprintf("\nDownload one with: brindlemarsh fetch <id>. Map data %s.\n",
                 Join(attributions, "; "));
}

Result<void> MapsCmd(const std::string& data) {
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  std::string out;
  ListMaps(out, cat.maps, data + "/maps");
  Out(out);
  return Ok();
}

Result<void> CopyFile(const std::string& source, const std::string& target) {
  BRM_ASSIGN_OR_RETURN(UniqueFd in, OpenFile(source, O_RDONLY));
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  // The temporary file shares target's folder because a rename cannot cross file systems. For
  // "m.pmtiles" dir is "."; for "/m.pmtiles" it is empty, which puts the file in the root folder.
  std::string tmp = dir + "/.adding-" + RandomHex(8) + ".part";
  BRM_ASSIGN_OR_RETURN(UniqueFd out,
                       OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600));
  // Every exit from here on goes through finish, so no temporary file is left behind. Callers
  // build their Error before the call, so unlink cannot disturb the errno it carries.
  auto finish = [&](std::optional<Error> err) -> Result<void> {
    out.reset();
    ::unlink(tmp.c_str());  // nothing once the rename moved it
    if (err) return *err;
    return Ok();
  };
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return finish(Error::PathError("read", source, errno));
    }
    if (n == 0) break;
    auto wrote =
        WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)), tmp);
    if (!wrote.ok()) return finish(wrote.error());
  }
  // Sync and close come before the rename, so a write error that shows up late still stops the
  // copy while target is untouched.
  if (auto synced = SyncFile(out.get(), tmp); !synced.ok()) {
    return finish(synced.error());
  }
  if (auto closed = out.Close(tmp); !closed.ok()) return finish(closed.error());
  if (::chmod(tmp.c_str(), 0644) != 0)
    return finish(Error::PathError("chmod", tmp, errno));
  if (auto moved = RenameFile(tmp, target); !moved.ok()) {
    return finish(moved.error());
  }
  return finish(std::nullopt);
}

Result<void> AddMap(const config::Config& cfg, const std::string& path) {
  std::string base(BaseName(path));
  // Only the last extension goes: "Lake.2.PMTILES" gives the name "Lake.2", and target then ends
  // in lower-case ".pmtiles".
  std::string name = base.substr(0, base.size() - Extension(path).size());
  if (!server::ValidMapName(name)) {
    return Errorf(
        "%s: rename the file first; a map name uses letters, digits, dots, "
        "dashes and "
        "underscores (and is not \"assets\")",
        path);
  }
  BRM_ASSIGN_OR_RETURN(auto reader, pmtiles::Open(path));
  // Held as a copy, because the reader is gone before h is used.
  pmtiles::Header h = reader->header();
  (void)reader->Close();
  reader.reset();
  if (h.TileType != pmtiles::TileFormat::kMvt) {
    return Errorf(
        "%s: holds raster tiles (type %d); Brindlemarsh shows vector (MVT) "
        "maps",
        path, static_cast<int>(h.TileType));
  }
  std::string dir = cfg.MapDir();
  BRM_RETURN_IF_ERROR(MakeDirs(dir, 0755));
  std::string target = dir + "/" + name + ".pmtiles";
  // Asked before the copy, since target exists afterwards either way.
  bool existed = Exists(target);
  BRM_RETURN_IF_ERROR(CopyFile(path, target));
  Out(
      Sprintf("%s map %q (zoom %d-%d, %.4f,%.4f to %.4f,%.4f). It shows on the "
              "Maps page now.\n",
              existed ? "Replaced" : "Added", name, h.MinZoom, h.MaxZoom,
              h.MinLon, h.MinLat, h.MaxLon, h.MaxLat));
  return Ok();
}

}  // namespace brm::cli
