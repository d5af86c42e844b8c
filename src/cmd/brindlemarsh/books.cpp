#include "cmd/brindlemarsh/books.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "cmd/brindlemarsh/term.h"
#include "zim/archive.h"

namespace brm::cli {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

uint64_t LE(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

Result<void> Packs(const std::string& data) {
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  std::string out;
  for (const catalog::Pack& p : cat.packs) {
    bool on_disk = Exists(data + "/zim/" + p.file);
    out += Sprintf("%-24s %9s  %s%s\n", p.id, Human(p.size), p.name,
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
  size_t got = 0;
  while (got < sizeof h) {
    ssize_t n = ::pread(fd, h + got, sizeof h - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return Error::PathError("read", path, saved);
    }
    if (n == 0) {
      ::close(fd);
      return Error(got == 0 ? "EOF" : "unexpected EOF");
    }
    got += static_cast<size_t>(n);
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
