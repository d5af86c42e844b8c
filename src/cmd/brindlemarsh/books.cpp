/*
 * Carries out the commands that list, download, index, import, inspect and check book archives.
 * The commands share no state in memory and meet through folders: FetchPack and AddBooks put
 * archives where BuildIndex with --all looks for them, and both BuildIndex and AddBooks write
 * search indexes to the index folder. FetchPack downloads without indexing, so BuildIndex has to
 * follow it, while AddBooks does both steps. BuildIndex stops at the first archive that fails;
 * AddBooks reports a failed file and goes on to the next.
 */
#include "cmd/brindlemarsh/books.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/files.h"
#include "base/format.h"
#include "base/reader_at.h"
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

Result<Loaded> LoadAll(const std::string& data) {
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  return Loaded{std::move(cfg), std::move(cat)};
}

// The line starts with a carriage return and has no newline, so each call redraws the same row;
// the trailing spaces cover what a slightly longer line left behind. An unknown total (0 or less)
// shows 0%, and with no time passed the bytes so far stand in for the rate. 512 of 1024 bytes in 2
// seconds gives 50.0% and 256 B/s.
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
  // A total of 0 counts as 1, which avoids a division by zero and shows 0%.
  uint64_t t = total == 0 ? 1 : total;
  // The product needs 64 bits: in 32 bits it would wrap once done passed 42,949,672. The division
  // rounds down, so 1 of 3 and 2000 of 6000 both give 33 and the second one prints nothing.
  int percent = static_cast<int>(uint64_t{done} * 100 / t);
  if (percent == *last_percent) return "";
  *last_percent = percent;
  // Adding half a second before the cast, which truncates, rounds to the nearest second: 1499 ms
  // shows 1s and 1500 ms shows 2s.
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
  // Maps are looked up before packs, so an id found in both would fetch the map.
  std::optional<catalog::MapPack> map = l.cat.Map(id);
  std::string folder;
  if (map) {
    // A map is turned into an ordinary pack record, so one download path serves both kinds; just
    // the target folder and the closing message differ.
    record = map->Normal().Pack();
    folder = l.cfg.MapDir();
  } else if (auto pack = l.cat.Pack(id)) {
    record = *pack;
    folder = l.cfg.ZimDir();
  } else {
    return Errorf("no pack or map %q in the catalogue", Excerpt(id));
  }
  Out(Sprintf("Downloading %s (%s) from %s\n", record->name,
              HumanBytes(record->size), record->url));
  // The progress text has no newline and a pipe is buffered, so without explicit flushes the
  // output could stay hidden until the download ends.
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  auto progress = [start](int64_t done, int64_t total) {
    std::chrono::duration<double> secs =
        std::chrono::steady_clock::now() - start;
    Out(FetchProgressLine(done, total, secs.count()));
    std::fflush(stdout);
  };
  auto path = fetch::Download(ctx, l.cat.mirrors, folder, progress, *record);
  // Ends the progress row before the result is checked, so that an error message starts on a fresh
  // line too.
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
  // --all counts only as the sole argument; next to other arguments it is taken for a file name.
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
    // The index path is derived from the opened archive, not from its file name. That is why the
    // archive is opened before the check for an existing index, and why a copy under another name
    // finds the same index.
    std::string path = index::Path(cfg.IndexDir(), *archive);
    std::string name(BaseName(file));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      Out(Sprintf("%s: already indexed\n", EscapeControls(name)));
      (void)archive->Close();
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    // Stays -1 until a progress line is produced. After a successful build, -1 therefore means
    // that Build returned without doing the work itself.
    int last = -1;
    auto progress = [&](uint32_t done, uint32_t total) {
      std::string line =
          IndexProgressLine(EscapeControls(name), done, total,
                            std::chrono::steady_clock::now() - start, &last);
      if (!line.empty()) {
        Out(line);
        std::fflush(stdout);
      }
    };
    auto built = index::Build(ctx, *archive, path, progress);
    (void)archive->Close();
    if (built.ok() && last < 0) {
      // Another run built this index while we waited for it.
      Out(Sprintf("%s: already indexed\n", EscapeControls(name)));
      continue;
    }
    // Closes the progress row for a failed build as well, ahead of the error.
    Out("\n");
    if (!built.ok()) {
      const Error& err = built.error();
      // A cancellation is returned as it is, without the archive's name, since it says nothing
      // about that archive.
      if (Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded)) return err;
      // With --all, a failure must say which archive it came from.
      return Errorf("%s: %w", name, err);
    }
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
  // Lines are escaped because they hold file names and titles from outside, and the count decides
  // the command's final result.
  auto report = [&failed](const std::string& line) {
    Err(EscapeControls(line) + "\n");
    ++failed;
  };
  for (const std::string& file : args) {
    // Maps are sorted out by name before the importer sees them. They need no search index, so
    // AddMap finishes the job.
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
    // From here on the imported archive is already in the zim folder and stays there if opening or
    // indexing fails.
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
  // One failed file is enough for an error, even if the others were added: two failures among four
  // files give "2 of 4".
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
  // The result is kept until the archive is closed, so both outcomes close it.
  auto md5 = archive->Verify();
  (void)archive->Close();
  if (!md5.ok()) return md5.error();
  Out("MD5 ok.\n");
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  for (const catalog::Pack& p : cat.packs) {
    // The catalogue entry is found by base name. A file the catalogue does not list passes on its
    // MD5 alone.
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
    // The mark means that a file of that name exists under the data folder; its size and content
    // are not looked at.
    bool on_disk = Exists(data + "/zim/" + p.file);
    out += Sprintf("%-24s %9s  %s%s\n", p.id, HumanBytes(p.size), p.name,
                   on_disk ? "  [on disk]" : "");
  }
  Out(out);
  return Ok();
}

// Reads and decodes the header on its own before opening the archive in full, so a damaged file
// still shows its fields as long as the header can be read and decoded.
Result<void> Info(const std::vector<std::string>& args) {
  if (args.size() != 1) return Error("usage: brindlemarsh info FILE");
  const std::string& path = args[0];
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<FileReaderAt> file,
                       FileReaderAt::Open(path));
  BRM_ASSIGN_OR_RETURN(int64_t size, file->Size());
  char bytes[zim::kHeaderSize];
  // An empty file is "EOF", a short one "unexpected EOF".
  auto read = ReadFullAt(*file, 0, bytes);
  (void)file->Close();
  if (!read.ok()) {
    if (Is(read.error(), ErrUnexpectedEOF) && size == 0) return Error("EOF");
    return read.error();
  }
  BRM_ASSIGN_OR_RETURN(
      zim::Header h, zim::DecodeHeader(std::string_view(bytes, sizeof bytes)));
  // As a string, the UUID is printed by %x as two hex digits per byte, 32 in total, with no
  // separators.
  const std::string uuid(reinterpret_cast<const char*>(h.uuid.data()),
                         h.uuid.size());
  std::string out;
  out += Sprintf("file size      %d\n", size);
  out += Sprintf("magic          %#x\n", h.magic);
  out += Sprintf("version        %d.%d\n", h.major_version, h.minor_version);
  out += Sprintf("uuid           %x\n", uuid);
  out += Sprintf("entryCount     %d\n", h.entry_count);
  out += Sprintf("clusterCount   %d\n", h.cluster_count);
  out += Sprintf("pathPtrPos     %#x\n", h.path_ptr_pos);
  out += Sprintf("titlePtrPos    %#x\n", h.title_ptr_pos);
  out += Sprintf("clusterPtrPos  %#x\n", h.cluster_ptr_pos);
  out += Sprintf("mimeListPos    %#x\n", h.mime_list_pos);
  out += Sprintf("mainPage       %#x\n", h.main_page);
  out += Sprintf("layoutPage     %#x\n", h.layout_page);
  out += Sprintf("checksumPos    %#x\n", h.checksum_pos);
  auto archive = zim::Open(path);
  if (!archive.ok()) {
    // A file that the reader rejects is a finding, not a failure: the reason becomes the last line
    // and the command succeeds.
    out += "reader: " + EscapeControls(archive.error().text()) + "\n";
  } else {
    out +=
        "reader: ok, title: " + Printable((*archive)->Metadata("Title")) + "\n";
    (void)(*archive)->Close();
  }
  Out(out);
  return Ok();
}

}  // namespace brm::cli
