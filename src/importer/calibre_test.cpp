#include "importer/calibre.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing/processes.h"
#include "importer/importer.h"
#include "importer/testing/helpers.h"
#include "importer/testing/zipfile.h"

extern char** environ;

namespace brm::importer {
namespace {

using namespace std::chrono_literals;
using testing::ListDir;
using testing::TempDir;
using testing::WriteFile;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every test gets its own temporary folder as TMPDIR, so it can see that
// no work folder is left behind.
class CalibreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmp_ = old;
    std::filesystem::create_directory(dir_.File("tmp"));
    std::filesystem::create_directory(dir_.File("zim"));
    ::setenv("TMPDIR", (dir_.File("tmp")).c_str(), 1);
    book_ = dir_.File("novel.mobi");
    WriteFile(book_, "MOBI bytes");
  }
  void TearDown() override {
    if (old_tmp_) {
      ::setenv("TMPDIR", old_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A converter made of a shell script; Options point at it alone.
  Options Converter(const std::string& script) {
    std::string path = dir_.File("ebook-convert");
    WriteFile(path, "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0755);
    Options o;
    o.calibre_paths = {dir_.File("missing"), path};
    return o;
  }
  // An EPUB such as the converter makes, of one chapter.
  std::string MadeEpub(const std::string& title) {
    std::string epub = dir_.File("made.epub");
    WriteFile(epub,
              testing::MakeEpub(
                  "content.opf",
                  testing::MakeOpf("<dc:title>" + title + "</dc:title>",
                                   "<item id=\"c\" href=\"c.html\" "
                                   "media-type=\"application/xhtml+xml\"/>",
                                   "<itemref idref=\"c\"/>"),
                  {{"c.html", testing::Chapter("Ch", "<p>words</p>")}}));
    return epub;
  }
  // Our work folders; Calibre keeps folders of its own in TMPDIR too.
  std::vector<std::string> WorkFolders() {
    std::vector<std::string> ours;
    for (const std::string& n : ListDir(dir_.File("tmp"))) {
      if (n.rfind("brindlemarsh-import-", 0) == 0) ours.push_back(n);
    }
    return ours;
  }

  TempDir dir_;
  std::optional<std::string> old_tmp_;
  std::string book_;
};

TEST_F(CalibreTest, NoConverterFailsAtOnce) {
  Options o;
  o.calibre_paths = {dir_.File("a"), dir_.File("b")};
  auto got = Import(book_, dir_.File("zim"), o);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "MOBI and AZW3 books need Calibre (https://calibre-ebook.com) to "
            "convert them; install it, or convert the book to EPUB first");
  EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(CalibreTest, ConverterFailures) {
  struct Case {
    std::string name, script, want;
  } cases[] = {
      {"drm", "echo 'This book is locked with DRM' >&2\nexit 1\n",
       "this book is DRM-protected and cannot be imported"},
      {"silent", "exit 2\n",
       "Calibre could not convert novel.mobi: exit status 2"},
      // DRM named past the first 64 KiB of output is not seen.
      {"chatty", "head -c 70000 /dev/zero | tr '\\0' x\necho DRM\nexit 1\n",
       "Calibre could not convert novel.mobi: exit status 1"},
      {"killed", "kill -9 $$\n",
       "Calibre could not convert novel.mobi: signal: killed"},
      {"no output file", "exit 0\n", ""},
  };
  for (const Case& c : cases) {
    auto got = Import(book_, dir_.File("zim"), Converter(c.script));
    ASSERT_FALSE(got.ok()) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(got.error().text().rfind("novel.mobi: open ", 0), 0u)
          << got.error().text();
    } else {
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
    EXPECT_TRUE(WorkFolders().empty()) << c.name;
  }
  EXPECT_TRUE(ListDir(dir_.File("zim")).empty());
}

TEST_F(CalibreTest, ConverterThatCannotStart) {
  std::string path = dir_.File("ebook-convert");
  WriteFile(path, "#!/nonexistent/interpreter\n");
  ::chmod(path.c_str(), 0755);
  Options o;
  o.calibre_paths = {path};
  auto got = Import(book_, dir_.File("zim"), o);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "Calibre could not convert novel.mobi: "
            "fork/exec " +
                path + ": no such file or directory");
  EXPECT_TRUE(WorkFolders().empty());
}

// The limit counts from the converter's start, so on a busy machine it may
// pass before the converter has even recorded its helper. The limit then
// doubles until one run has recorded it: each run must still be stopped at
// its limit with nothing left behind, and the recorded helper must go with
// the group.
TEST_F(CalibreTest, TheLimitKillsTheWholeGroup) {
  std::string pidfile = dir_.File("helper.pid");
  Options o =
      Converter("sleep 1000 &\necho $! > '" + pidfile + "'\nsleep 1000\n");
  std::string helper;
  for (auto limit = std::chrono::milliseconds(500);
       helper.empty() && limit <= 16s; limit *= 2) {
    o.convert_limit = limit;
    auto start = std::chrono::steady_clock::now();
    auto got = Import(book_, dir_.File("zim"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit + 10s);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(),
              Sprintf("Calibre took longer than %s to convert novel.mobi",
                      o.convert_limit));
    EXPECT_TRUE(WorkFolders().empty());
    helper = Slurp(pidfile);
  }
  EXPECT_EQ(Sprintf("Calibre took longer than %s to convert novel.mobi",
                    std::chrono::nanoseconds(500ms)),
            "Calibre took longer than 500ms to convert novel.mobi");
  ASSERT_FALSE(helper.empty());
  EXPECT_TRUE(testutil::GoneSoon(std::stol(helper))) << "helper still runs";
}

// A helper that let go of the output pipe still goes with the converter's
// group once the converter has ended, whatever its status.
TEST_F(CalibreTest, HelpersDoNotOutliveTheConverter) {
  const std::string epub = MadeEpub("Kept");
  struct Case {
    std::string name, tail;
    bool ok;
  } cases[] = {
      {"success", "cp '" + epub + "' \"$2\"\nexit 0\n", true},
      {"failure", "exit 2\n", false},
  };
  for (const Case& c : cases) {
    std::string pidfile = dir_.File("helper-" + c.name);
    Options o =
        Converter("sleep 1000 </dev/null >/dev/null 2>&1 &\necho $! > '" +
                  pidfile + "'\n" + c.tail);
    auto got = Import(book_, dir_.File("zim"), o);
    EXPECT_EQ(got.ok(), c.ok) << c.name;
    const std::string helper = Slurp(pidfile);
    ASSERT_FALSE(helper.empty()) << c.name;
    EXPECT_TRUE(testutil::GoneSoon(std::stol(helper)))
        << c.name << ": helper still runs";
    EXPECT_TRUE(WorkFolders().empty()) << c.name;
  }
}

TEST_F(CalibreTest, ConvertedBookIsImportedUnderTheOriginalName) {
  // The converter gets exactly two arguments, handed over without a shell.
  std::string odd = dir_.File("my $(touch pwned) book.mobi");
  WriteFile(odd, "MOBI bytes");
  const std::string epub = MadeEpub("Converted");
  std::string args = dir_.File("args");
  Options o = Converter("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                        args + "'; done\ncp '" + epub + "' \"$2\"\n");
  auto got = Import(odd, dir_.File("zim"), o);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned")));
  std::vector<std::string> lines = Split(Slurp(args), "\n");
  ASSERT_EQ(lines.size(), 3u);  // two and the final empty piece
  EXPECT_EQ(lines[0], odd);
  EXPECT_EQ(lines[1].rfind(dir_.File("tmp/brindlemarsh-import-"), 0), 0u);
  EXPECT_EQ(std::filesystem::path(lines[1]).filename(), "book.epub");
  EXPECT_TRUE(WorkFolders().empty());

  EXPECT_EQ(got->title, "Converted");
  EXPECT_EQ(got->sections, 1);
  auto a = testing::OpenArchive(got->path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Metadata("Description"),
            "Imported from my $(touch pwned) book.mobi");
  // Named after the MOBI's bytes: a second import replaces the first.
  auto again = Import(odd, dir_.File("zim"), o);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->path, got->path);
  EXPECT_EQ(ListDir(dir_.File("zim")).size(), 1u);
}

// The real converter, where this machine has one.
TEST_F(CalibreTest, RealMobiMadeByCalibre) {
  const std::string exe = FindCalibre(CalibrePaths());
  if (exe.empty()) GTEST_SKIP() << "Calibre's ebook-convert is not installed";
  std::string html = dir_.File("source.html");
  WriteFile(html,
            "<html><head><title>Winter Camp</title></head><body>"
            "<h1>Shelter</h1><p>Build a snow trench out of the wind.</p>"
            "<h1>Fire</h1><p>Keep the tinder dry.</p></body></html>");
  std::string mobi = dir_.File("winter.mobi");
  RunOptions make;
  make.spawn.argv = {exe, html, mobi};
  make.spawn.env = std::vector<std::string>();
  for (char** e = environ; *e != nullptr; ++e) make.spawn.env->push_back(*e);
  make.spawn.env->push_back("QT_QPA_PLATFORM=offscreen");
  make.spawn.env->push_back("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox");
  make.limit = 240s;
  auto made = RunProcess(Context::Background(), make);
  if (!made.ok() || !made->Succeeded() || !std::filesystem::exists(mobi)) {
    GTEST_SKIP() << "Calibre cannot run here: "
                 << (made.ok() ? made->output : made.error().text());
  }
  std::filesystem::remove_all(dir_.File("tmp"));
  std::filesystem::create_directory(dir_.File("tmp"));

  auto got = Import(mobi, dir_.File("zim"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->title, "Winter Camp");
  EXPECT_GE(got->sections, 1);
  EXPECT_TRUE(WorkFolders().empty()) << ListDir(dir_.File("tmp"))[0];
  auto a = testing::OpenArchive(got->path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Metadata("Title"), "Winter Camp");
  std::string all;
  std::string contents = testing::EntryText(*a, 'C', "contents");
  EXPECT_NE(contents.find("<h1>Winter Camp</h1>"), std::string::npos);
  for (uint32_t i = 0; i < a->header().entry_count; ++i) {
    auto e = a->EntryAt(i);
    ASSERT_TRUE(e.ok());
    if (e->ns == 'C' && e->mime == "text/html") {
      all += testing::EntryText(*a, 'C', e->path);
    }
  }
  EXPECT_NE(all.find("snow trench"), std::string::npos);
  EXPECT_NE(all.find("tinder dry"), std::string::npos);

  auto again = Import(mobi, dir_.File("zim"));
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->path, got->path);
}

}  // namespace
}  // namespace brm::importer
