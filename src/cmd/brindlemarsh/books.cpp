#include "cmd/brindlemarsh/books.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cmd/brindlemarsh/maps.h"
#include "cmd/brindlemarsh/term.h"
#include "config/config.h"
#include "fetch/download.h"
#include "importer/importer.h"
#include "index/build.h"
#include "index/path.h"
#include "library/library.h"
#include "zim/archive.h"

namespace brm::cli {

namespace {

uint64_t LE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct Loaded {
  config::Config cfg;
  catalog::Catalog cat;
};

// Settings, then catalogue: the first error is returned as it is.
Result<Loaded> LoadAll(const std::string& data) {
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  return Loaded{std::move(cfg), std::move(cat)};
}

}  // namespace

std::string FetchProgressLine(int64_t done, int64_t total, double seconds) {
  double percent =
      total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total)
                : 0;
  double rate = seconds > 0 ? static_cast<double>(done) / seconds
                            : static_cast<double>(done);
  return Sprintf("\r  %5.1f%%  %s of %s  %s/s   ", percent, HumanBytes(done),
                 HumanBytes(total), HumanBytes(static_cast<int64_t>(rate)));
}

std::string IndexProgressLine(const std::string& name, uint32_t done,
                              uint32_t total, std::chrono::nanoseconds elapsed,
                              int* last_percent) {
  uint64_t t = total == 0 ? 1 : total;
  int percent = static_cast<int>(uint64_t{done} * 100 / t);
  if (percent == *last_percent) return "";
  *last_percent = percent;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      elapsed + std::chrono::milliseconds(500));
  return Sprintf("\r%s: %3d%%  %s elapsed   ", name, percent,
                 FormatDuration(secs));
}

Result<void> FetchPack(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args) {
  if (args.size() != 1) {
    return Error(
        "usage: brindlemarsh fetch <id> (see `brindlemarsh packs` and "
        "`brindlemarsh maps`)");
  }
  BRM_ASSIGN_OR_RETURN(Loaded l, LoadAll(data));
  const std::string& id = args[0];
  std::optional<catalog::Pack> record;
  std::optional<catalog::MapPack> map = l.cat.Map(id);
  std::string folder;
  if (map) {
    record = map->Normal().Pack();
    folder = l.cfg.MapDir();
  } else if (auto pack = l.cat.Pack(id)) {
    record = *pack;
    folder = l.cfg.ZimDir();
  } else {
    return Errorf("no pack or map %q in the catalogue", id);
  }
  Out(Sprintf("Downloading %s (%s) from %s\n", record->name,
              HumanBytes(record->size), record->url));
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  auto progress = [start](int64_t done, int64_t total) {
    std::chrono::duration<double> secs =
        std::chrono::steady_clock::now() - start;
    Out(FetchProgressLine(done, total, secs.count()));
    std::fflush(stdout);
  };
  auto path = fetch::Download(ctx, l.cat.mirrors, folder, progress, *record);
  Out("\n");
  if (!path.ok()) return path.error();
  if (map) {
    Out(
        Sprintf("Verified SHA-256 %s\nSaved %s\nIt shows on the Maps page now. "
                "Map data %s.\n",
                record->sha256, *path, map->Normal().attribution));
  } else {
    Out(
        Sprintf("Verified SHA-256 %s\nSaved %s\nNext: brindlemarsh index %s, "
                "then restart the "
                "server.\n",
                record->sha256, *path, *path));
  }
  return Ok();
}

Result<void> BuildIndex(const Context& ctx, const std::string& data,
                        const std::vector<std::string>& args) {
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  std::vector<std::string> files;
  if (args.size() == 1 && args[0] == "--all") {
    files = library::ListArchives(cfg.ZimDir());
  } else if (args.empty()) {
    return Error("usage: brindlemarsh index --all | FILE...");
  } else {
    files = args;
  }
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.IndexDir(), 0755));
  for (const std::string& file : files) {
    BRM_ASSIGN_OR_RETURN(auto archive, zim::Open(file));
    std::string path = index::Path(cfg.IndexDir(), *archive);
    std::string name(BaseName(file));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      Out(Sprintf("%s: already indexed\n", Printable(name)));
      (void)archive->Close();
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    int last = -1;
    auto progress = [&](uint32_t done, uint32_t total) {
      std::string line =
          IndexProgressLine(Printable(name), done, total,
                            std::chrono::steady_clock::now() - start, &last);
      if (!line.empty()) {
        Out(line);
        std::fflush(stdout);
      }
    };
    auto built = index::Build(ctx, *archive, path, progress);
    (void)archive->Close();
    Out("\n");
    if (!built.ok()) return built.error();
  }
  return Ok();
}

Result<void> AddBooks(const Context& ctx, const std::string& data,
                      const std::vector<std::string>& args) {
  if (args.empty()) {
    return Errorf(
        "usage: brindlemarsh add FILE... (supported: %s, .pmtiles maps)",
        Join(importer::Extensions, ", "));
  }
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.ZimDir(), 0755));
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.IndexDir(), 0755));
  int failed = 0;
  auto report = [&failed](const std::string& line) {
    Err(Printable(line) + "\n");
    ++failed;
  };
  for (const std::string& file : args) {
    if (IsMapFile(file)) {
      if (auto r = AddMap(cfg, file); !r.ok())
        report("brindlemarsh: " + r.error().text());
      continue;
    }
    auto added = importer::Import(file, cfg.ZimDir());
    if (!added.ok()) {
      report("brindlemarsh: " + added.error().text());
      continue;
    }
    auto archive = zim::Open(added->path);
    if (!archive.ok()) {
      report("brindlemarsh: indexing " + added->title + ": " +
             archive.error().text());
      continue;
    }
    auto built =
        index::Build(ctx, **archive, index::Path(cfg.IndexDir(), **archive));
    (void)(*archive)->Close();
    if (!built.ok()) {
      report("brindlemarsh: indexing " + added->title + ": " +
             built.error().text());
      continue;
    }
    Out(Sprintf(
        "Added %q (%d section(s)), searchable. Restart the server to see it.\n",
        added->title, added->sections));
  }
  if (failed > 0)
    return Errorf("%d of %d file(s) could not be added", failed, args.size());
  return Ok();
}

Result<void> Verify(const std::vector<std::string>& args) {
  if (args.size() != 1) return Error("usage: brindlemarsh verify FILE");
  const std::string& path = args[0];
  BRM_ASSIGN_OR_RETURN(auto archive, zim::Open(path));
  Out("Checking the ZIM's internal MD5\xE2\x80\xA6\n");
  std::fflush(stdout);
  auto md5 = archive->Verify();
  (void)archive->Close();
  if (!md5.ok()) return md5.error();
  Out("MD5 ok.\n");
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  for (const catalog::Pack& p : cat.packs) {
    if (p.file != BaseName(path)) continue;
    Out("Checking the catalogue SHA-256\xE2\x80\xA6\n");
    std::fflush(stdout);
    BRM_RETURN_IF_ERROR(fetch::VerifyFile(path, p));
    Out("SHA-256 ok.\n");
  }
  return Ok();
}

Result<void> Packs(const std::string& data) {
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  std::string out;
  for (const catalog::Pack& p : cat.packs) {
    bool on_disk = Exists(data + "/zim/" + p.file);
    out += Sprintf("%-24s %9s  %s%s\n", p.id, HumanBytes(p.size), p.name,
                   on_disk ? "  [on disk]" : "");
  }
  Out(out);
  return Ok();
}

Result<void> Info(const std::vector<std::string>& args) {
  if (args.size() != 1) return Error("usage: brindlemarsh info FILE");
  const std::string& path = args[0];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int saved = errno;
    ::close(fd);
    return Error::PathError("stat", path, saved);
  }
  unsigned char h[80];
  // An empty file is "EOF", a short one "unexpected EOF".
  auto read = ReadFullAt(fd, reinterpret_cast<char*>(h), sizeof h, 0, path);
  if (!read.ok()) {
    ::close(fd);
    if (Is(read.error(), ErrUnexpectedEOF) && st.st_size == 0)
      return Error("EOF");
    return read.error();
  }
  ::close(fd);
  std::string uuid(reinterpret_cast<const char*>(h + 8), 16);
  std::string out;
  out += Sprintf("file size      %d\n", static_cast<int64_t>(st.st_size));
  out += Sprintf("magic          %#x\n", LE(h, 4));
  out += Sprintf("version        %d.%d\n", LE(h + 4, 2), LE(h + 6, 2));
  out += Sprintf("uuid           %x\n", uuid);
  out += Sprintf("entryCount     %d\n", LE(h + 24, 4));
  out += Sprintf("clusterCount   %d\n", LE(h + 28, 4));
  const char* names[] = {"pathPtrPos", "titlePtrPos", "clusterPtrPos",
                         "mimeListPos"};
  for (int i = 0; i < 4; ++i)
    out += Sprintf("%-14s %#x\n", names[i], LE(h + 32 + 8 * i, 8));
  out += Sprintf("mainPage       %#x\n", LE(h + 64, 4));
  out += Sprintf("layoutPage     %#x\n", LE(h + 68, 4));
  out += Sprintf("checksumPos    %#x\n", LE(h + 72, 8));
  auto archive = zim::Open(path);
  if (!archive.ok()) {
    out += "reader: " + Printable(archive.error().text()) + "\n";
  } else {
    out +=
        "reader: ok, title: " + Printable((*archive)->Metadata("Title")) + "\n";
    (void)(*archive)->Close();
  }
  Out(out);
  return Ok();
}

}  // namespace brm::cli
