// Archives made by zimwriterfs (the openZIM project's writer: new namespace
// scheme, Zstandard clusters) read by our reader, compared entry by entry
// with what zimdump shows of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/strings.h"
#include "zim/archive.h"
#include "zim/testing/tools.h"

namespace brm::zim {
namespace {

using testing::FindTool;
using testing::RunTool;

// Returns void because ASSERT_TRUE may only be used in such functions; a failed write therefore
// leaves Put alone, and the caller carries on.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// One listed entry. redirect_index counts only when type is "redirect", and mime is compared only
// for the others; a field with no line in the listing keeps its default.
struct Dumped {
  std::string path, title, type, mime;
  uint32_t idx = 0, redirect_index = 0;
};

// Parses `zimdump list --details`.
std::vector<Dumped> ParseDetails(const std::string& out) {
  std::vector<Dumped> entries;
  for (const std::string& line : Split(out, "\n")) {
    // A "path: " line at column 0 opens an entry, and the "* " lines after it fill that entry in.
    if (line.rfind("path: ", 0) == 0) {
      entries.emplace_back();
      entries.back().path = line.substr(6);
      continue;
    }
    // Attributes ahead of the first path have no entry to go to; skipping them also keeps back()
    // off an empty vector.
    if (entries.empty() || line.rfind("* ", 0) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // For "* title:   Water" the colon is at 7, so substr(2, 5) gives "title" and trimming drops
    // the padding. Splitting at the first colon keeps later colons in the value.
    std::string key = line.substr(2, colon - 2);
    std::string value(TrimSpace(std::string_view(line).substr(colon + 1)));
    Dumped& d = entries.back();
    if (key == "title") d.title = value;
    if (key == "type") d.type = value;
    if (key == "mime-type") d.mime = value;
    if (key == "idx") d.idx = static_cast<uint32_t>(*ParseUint(value));
    if (key == "redirect index") {
      d.redirect_index = static_cast<uint32_t>(*ParseUint(value));
    }
  }
  return entries;
}

class ZimwriterfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zimwriterfs_ = FindTool("zimwriterfs");
    zimdump_ = FindTool("zimdump");
    if (zimwriterfs_.empty() || zimdump_.empty()) {
      GTEST_SKIP() << "zim-tools (zimwriterfs, zimdump) are not installed";
    }
    dir_ = testing::MakeTempDir("zimwriterfs");
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, when dir_ is still empty and there is nothing to
    // remove.
    if (!dir_.empty()) RunTool({"rm", "-rf", dir_});
  }

  // Writes a small site and packs it; returns the archive's path.
  std::string MakeArchive() {
    const std::string site = dir_ + "/site";
    ::mkdir(site.c_str(), 0755);
    ::mkdir((site + "/guides").c_str(), 0755);
    Put(site + "/index.html",
        "<html><head><title>Shelf</title></head><body>"
        "<a href=\"guides/water.html\">Water</a></body></html>");
    Put(site + "/guides/water.html",
        "<html><head><title>Water</title></head><body><p>Boil it.</p>"
        "<img src=\"../icon.png\"></body></html>");
    // The meta refresh page is the one file here that is expected to become a redirect entry.
    Put(site + "/old.html",
        "<html><head><meta http-equiv=\"refresh\" content=\"0;url=index.html\">"
        "<title>Old front page</title></head><body></body></html>");
    Put(site + "/style.css", "body { margin: 0 }");
    Put(site + "/icon.png", testing::SolidPng(48, 48));
    std::string blob;
    // The largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int; the cast keeps the
    // low byte, so the blob is binary, not text.
    for (int i = 0; i < 200000; ++i) blob += static_cast<char>((i * 7919) >> 3);
    Put(site + "/data.bin", blob);
    for (int i = 0; i < 60; ++i) {
      Put(site + "/guides/g" + std::to_string(i) + ".html",
          "<html><head><title>Guide " + std::to_string(i) +
              "</title></head><body>" + std::string(3000 + i * 101, 'x') +
              "</body></html>");
    }
    const std::string zim = dir_ + "/made.zim";
    auto r = RunTool(
        {zimwriterfs_, "-j",           "-m", "16",     "-w", "index.html",
         "-I",         "icon.png",     "-l", "eng",    "-t", "Shelf",
         "-d",         "A test shelf", "-c", "Tester", "-p", "Tester",
         "-n",         "test_shelf",   site, zim},
        true);
    // Not fatal, since this function returns a value; after a failed run the caller's check on
    // Open stops the test.
    EXPECT_EQ(r.status, 0) << r.out;
    return zim;
  }

  std::string zimwriterfs_, zimdump_, dir_;
};

TEST_F(ZimwriterfsTest, SameEntriesAndBytesAsZimdump) {
  const std::string zim = MakeArchive();
  auto opened = Open(zim);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  const Archive& a = **opened;
  EXPECT_TRUE(a.NewNamespaces());
  EXPECT_TRUE(a.Verify().ok());

  // The clusters are Zstandard (and some plain), as libzim writes them.
  std::map<int, int> codes;
  std::string raw;
  {
    std::ifstream in(zim, std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (uint32_t c = 0; c < a.header().cluster_count; ++c) {
    // The pointer table holds one 8-byte file offset per cluster, so cluster 3 is looked up 24
    // bytes into it. The low four bits of a cluster's first byte give its compression, 5 being
    // Zstandard; the mask drops the flag bits above.
    uint64_t at = LoadU64(raw.data() + a.header().cluster_ptr_pos + 8 * c);
    ++codes[raw[at] & 0x0F];
  }
  EXPECT_GT(codes[5], 0);
  EXPECT_GT(a.header().cluster_count, 2u);

  auto list = RunTool({zimdump_, "list", "--details", zim});
  ASSERT_EQ(list.status, 0);
  std::vector<Dumped> dumped = ParseDetails(list.out);
  // The site has 66 files, six named ones and sixty guides. Without this bound an empty or
  // misparsed listing would let the loop below pass without comparing anything.
  ASSERT_GE(dumped.size(), 65u);
  int redirects = 0;
  for (const Dumped& d : dumped) {
    auto e = a.Find('C', d.path);
    ASSERT_TRUE(e.ok()) << d.path;
    EXPECT_EQ(e->index, d.idx) << d.path;
    EXPECT_EQ(e->title, d.title) << d.path;
    if (d.type == "redirect") {
      ++redirects;
      EXPECT_TRUE(e->redirect) << d.path;
      EXPECT_EQ(e->redirect_index, d.redirect_index) << d.path;
      // A redirect has no content of its own, so the MIME type and byte comparisons do not apply.
      continue;
    }
    EXPECT_EQ(e->mime, d.mime) << d.path;
    auto content = a.Content(*e);
    ASSERT_TRUE(content.ok()) << d.path << ": " << content.error().text();
    auto shown = RunTool({zimdump_, "show", "--url=" + d.path, zim});
    EXPECT_EQ(shown.status, 0) << d.path;
    EXPECT_EQ(content->view(), shown.out) << d.path;
  }
  EXPECT_EQ(redirects, 1);
  EXPECT_EQ(a.Resolve(*a.Find('C', "old.html"))->path, "index.html");

  auto info = RunTool({zimdump_, "info", zim});
  EXPECT_NE(info.out.find("main page: " + a.MainPage()->path),
            std::string::npos)
      << info.out;
  EXPECT_EQ(a.Metadata("Title"), "Shelf");
  EXPECT_EQ(a.Metadata("Language"), "eng");

  // "Guide 1" and "Guide 10" to "Guide 19" all begin with the query apart from case, so the limit
  // of 5 cuts the list, and the exact title must come first.
  auto s = a.SuggestTitles("guide 1", 5);
  ASSERT_FALSE(s.error);
  ASSERT_EQ(s.matches.size(), 5u);
  EXPECT_EQ(s.matches[0].title, "Guide 1");
}

}  // namespace
}  // namespace brm::zim
