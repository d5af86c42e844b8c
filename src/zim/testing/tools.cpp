/*
 * Finds and runs outside programs for tests, and makes the small inputs they need. The PNG is put
 * together by hand as a signature, a header chunk, one zlib-compressed data chunk and an end
 * chunk, all chunks being framed by the same helper. The program helpers report failure in their
 * return value, while the picture and folder makers throw std::runtime_error.
 */
#include "zim/testing/tools.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/process.h"

namespace brm::zim::testing {

namespace {

// Most significant byte first, as PNG wants: 258 becomes 00 00 01 02.
void AppendBE32(std::string& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  AppendBE32(png, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so those two are joined before it is
  // taken.
  std::string body = std::string(type, 4) + data;
  png += body;
  AppendBE32(png, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                            static_cast<uInt>(body.size()))));
}

}  // namespace

std::string FindTool(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate =
        dirs.substr(start, end - start) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

RunResult RunTool(const std::vector<std::string>& argv, bool merge_err) {
  RunOptions run;
  run.spawn.argv = argv;
  run.spawn.search_path = true;
  run.spawn.err = merge_err ? Stream::kWithOutput : Stream::kNull;
  run.output_cap = SIZE_MAX;
  RunResult r;
  Result<brm::RunResult> done = RunProcess(Context::Background(), run);
  // status keeps its initial -1 here; a program ended by a signal gets -1 below as well.
  if (!done.ok()) return r;
  r.out = std::move(done->output);
  const int st = done->wait_status;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string SolidPng(int width, int height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  AppendBE32(ihdr, static_cast<uint32_t>(width));
  AppendBE32(ihdr, static_cast<uint32_t>(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  Chunk(png, "IHDR", ihdr);
  std::string raw;
  // Each row takes 1 + 3 * width bytes, so a 2 by 2 picture has 14 raw bytes.
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) raw += "\x30\x80\x30";
  }
  // len goes in as the buffer's capacity and comes back as the compressed size, to which z is cut
  // below.
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  if (compress(reinterpret_cast<Bytef*>(z.data()), &len,
               reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  z.resize(len);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

std::string MakeTempDir(std::string_view name) {
  const char* dir = std::getenv("TEST_TMPDIR");
  std::string base = dir != nullptr ? dir : "/tmp";
  std::string tmpl = base + "/brm-" + std::string(name) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + tmpl);
  }
  return tmpl;
}

}  // namespace brm::zim::testing
