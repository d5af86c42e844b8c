// Archives written here, checked by the zim-tools of the openZIM project:
// zimcheck must find them sound and zimdump must show what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "zim/testing/tools.h"
#include "zim/zimwriter/writer.h"

namespace brm::zimwriter {
namespace {

using zim::testing::FindTool;
using zim::testing::RunTool;

Item Make(char ns, std::string path, std::string title, std::string mime,
          std::string content) {
  return Content(ns, std::move(path), std::move(title), std::move(mime),
                 std::move(content));
}

// A book as the field guide and the import write it: metadata, an
// illustration, pages that link to each other, a style sheet, redirects.
std::vector<Item> Book() {
  std::vector<Item> items = {
      Make('M', "Title", "", "text/plain", "Field notes"),
      Make('M', "Description", "", "text/plain", "Notes for the field"),
      Make('M', "Language", "", "text/plain", "eng"),
      Make('M', "Creator", "", "text/plain", "Brindlemarsh"),
      Make('M', "Publisher", "", "text/plain", "Brindlemarsh"),
      Make('M', "Date", "", "text/plain", "2024-05-01"),
      Make('M', "Name", "", "text/plain", "brindlemarsh_field-notes"),
      Make('M', "Illustration_48x48@1", "", "image/png",
           zim::testing::SolidPng(48, 48)),
      Make('C', "index", "Field notes", "text/html",
           "<html><head><title>Field notes</title>"
           "<link rel=\"stylesheet\" href=\"style.css\"></head><body>"
           "<a href=\"water\">Water</a> <a href=\"fire\">Fire</a>"
           "</body></html>"),
      Make('C', "water", "Water", "text/html",
           "<html><head><title>Water</title></head><body><p>Boil it.</p>"
           "<a href=\"index\">Back</a></body></html>"),
      Make('C', "fire", "Fire", "text/html",
           "<html><head><title>Fire</title></head><body><p>Keep it small."
           "</p><a href=\"index\">Back</a></body></html>"),
      Make('C', "style.css", "", "text/css", "body { font-family: serif; }"),
  };
  // Enough pages to need several clusters at a small cluster size.
  for (int i = 0; i < 40; ++i) {
    std::string p = "note" + std::to_string(100 + i);
    items.push_back(Make('C', p, "Note " + std::to_string(i), "text/html",
                         "<html><head><title>Note</title></head><body><p>" +
                             std::string(500 + i * 37, 'n') +
                             "</p><a href=\"index\">Back</a></body></html>"));
  }
  Item home;
  home.ns = 'C';
  home.path = "home";
  home.title = "Home";
  home.redirect_to = "index";
  items.push_back(home);
  Item main;
  main.ns = 'W';
  main.path = "mainPage";
  main.redirect_to = "index";
  main.redirect_ns = 'C';
  items.push_back(main);
  return items;
}

class ZimtoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zimcheck_ = FindTool("zimcheck");
    zimdump_ = FindTool("zimdump");
    if (zimcheck_.empty() || zimdump_.empty()) {
      GTEST_SKIP() << "zim-tools (zimcheck, zimdump) are not installed";
    }
    dir_ = zim::testing::MakeTempDir("zimtools");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string zimcheck_, zimdump_, dir_;
};

TEST_F(ZimtoolsTest, ZimcheckPassesOurArchives) {
  struct Case {
    const char* name;
    uint8_t compression;
    bool no_title_index;
  };
  // Archives without a title index are left out: zim-tools 3.1 (libzim 8)
  // refuses a titlePtrPos with all bits set, which later libzim accepts.
  for (const Case& c : {Case{"zstd", 5, false}, Case{"xz", 4, false},
                        Case{"plain", 1, false}, Case{"default", 0, false}}) {
    Options o;
    o.compression = c.compression;
    o.no_title_index = c.no_title_index;
    o.main_page = "index";
    o.cluster_size = 4096;
    for (int i = 0; i < 16; ++i) o.uuid[i] = static_cast<uint8_t>(i * 17 + 1);
    std::string path = dir_ + "/book.zim";
    ASSERT_TRUE(Write(path, Book(), o).ok()) << c.name;
    // Integrity and checksum, metadata, illustration, main page, internal
    // links, redirect loops and empty entries: everything but the external
    // link report and the duplicate-content search.
    auto r = RunTool(
        {zimcheck_, "-C", "-I", "-M", "-F", "-P", "-U", "-L", "-0", "-D", path},
        true);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Overall Test Status: Pass"), std::string::npos)
        << c.name << "\n"
        << r.out;
  }
}

TEST_F(ZimtoolsTest, ZimcheckFindsADamagedArchive) {
  std::string path = dir_ + "/damaged.zim";
  Options o;
  o.main_page = "index";
  auto bytes = Build(Book(), o);
  ASSERT_TRUE(bytes.ok());
  std::string damaged = *bytes;
  damaged[damaged.size() - 20] ^= 0x55;  // inside the last cluster
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(damaged.data(), 1, damaged.size(), f);
  fclose(f);
  auto r = RunTool({zimcheck_, "-C", path}, true);
  EXPECT_NE(r.status, 0) << r.out;
}

TEST_F(ZimtoolsTest, ZimdumpListsAndShowsWhatWeWrote) {
  std::string path = dir_ + "/book.zim";
  Options o;
  o.main_page = "index";
  o.cluster_size = 4096;
  const std::vector<Item> items = Book();
  ASSERT_TRUE(Write(path, items, o).ok());

  auto list = RunTool({zimdump_, "list", path});
  ASSERT_EQ(list.status, 0) << list.out;
  std::vector<std::string> listed = Split(TrimSpace(list.out), "\n");
  std::vector<std::string> want;
  for (const Item& it : items) {
    if (it.ns == 'C') want.push_back(it.path);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);

  for (const Item& it : items) {
    if (it.ns != 'C' || !it.redirect_to.empty()) continue;
    auto show = RunTool({zimdump_, "show", "--url=" + it.path, path});
    EXPECT_EQ(show.status, 0) << it.path;
    EXPECT_EQ(show.out, it.content) << it.path;
  }

  auto info = RunTool({zimdump_, "info", path});
  ASSERT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("main page: index"), std::string::npos) << info.out;
  // zimdump counts the entries of the content namespace only.
  EXPECT_NE(info.out.find("count-entries: " + std::to_string(want.size())),
            std::string::npos)
      << info.out;

  auto details = RunTool({zimdump_, "list", "--details", "--url=home", path});
  EXPECT_NE(details.out.find("type:           redirect"), std::string::npos)
      << details.out;
}

}  // namespace
}  // namespace brm::zimwriter
