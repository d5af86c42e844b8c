// The guide as an archive: what Build writes, what the version covers, and
// when Ensure writes, replaces or leaves the archive and its index.
#include "zim/archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/strings.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "fieldguide/testing/guide_files.h"
#include "index/index.h"
#include "index/path.h"

namespace brm::fieldguide {
namespace {

using testing::IdOf;
using testing::SmallGuide;
using testing::TempDir;

// An existing file is cut to nothing and rewritten, and the stream closes before the function
// returns.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Failures come back as marker text instead of an error, so a failed comparison prints which step
// went wrong, for example "<missing C/index>".
std::string Text(const zim::Archive& a, char ns, const std::string& path) {
  auto e = a.Find(ns, path);
  if (!e.ok()) return "<missing " + std::string(1, ns) + "/" + path + ">";
  auto c = a.Content(*e);
  if (!c.ok()) return "<unreadable>";
  return std::string(c->data(), c->size());
}

// Two digits for each byte, so a 16-byte version gives 32.
std::string Hex(const std::array<uint8_t, 16>& b) {
  return HexEncode(
      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Builds the small guide once and checks the archive entry by entry: pages, index page, drawings,
// metadata, main page and finally the entry count, which would reveal an entry that the earlier
// checks don't name.
TEST(BuildTest, ArchiveHoldsPagesIndexDrawingsAndMetadata) {
  embed::Tree tree = embed::Tree::FromFiles(SmallGuide());
  TempDir dir;
  const std::string path = dir.File("guide.zim");
  ASSERT_TRUE(Build(tree, path).ok());
  EXPECT_FALSE(Exists(path + ".part"));

  auto opened = zim::Open(path);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  const zim::Archive& a = **opened;
  EXPECT_TRUE(a.Verify().ok());
  EXPECT_EQ(a.header().major_version, 6);
  EXPECT_EQ(a.header().minor_version, 1);
  auto version = Version(tree);
  ASSERT_TRUE(version.ok());
  // The version of the tree is stored as the archive's UUID, so an archive on disk can be matched
  // to a tree by its header alone.
  EXPECT_EQ(a.header().uuid, *version);

  auto pages = Pages(tree);
  ASSERT_TRUE(pages.ok());
  ASSERT_EQ(pages->size(), 3u);
  for (size_t i = 0; i < pages->size(); ++i) {
    const Page& p = (*pages)[i];
    auto e = a.Find('C', p.path);
    ASSERT_TRUE(e.ok()) << p.path;
    EXPECT_EQ(e->title, p.title);
    EXPECT_EQ(e->mime, "text/html");
    // The expected text comes from the same internal functions, so this proves that the page is
    // stored under its own path with the right style sheet and title, not that the HTML itself is
    // right.
    EXPECT_EQ(
        Text(a, 'C', p.path),
        internal::Page("body{margin:0}", p.title, internal::Render(*pages, i)));
  }

  // Spelled out in full, unlike the pages. The list follows the order of the numbered guide files,
  // and the title "Water & you" must arrive escaped.
  std::string index = Text(a, 'C', "index");
  EXPECT_EQ(index,
            internal::Page(
                "body{margin:0}", "Brindlemarsh Field Guide",
                "<h1>Brindlemarsh Field Guide</h1><p>Core survival "
                "information that works with no connection. Each page lists "
                "its sources.</p><ul class=\"toc\">"
                "<li><a href=\"start\">Start here</a></li>"
                "<li><a href=\"water\">Water &amp; you</a></li>"
                "<li><a href=\"knots\">Knots</a></li></ul>"));
  EXPECT_EQ(a.Find('C', "index")->title, "Brindlemarsh Field Guide");

  for (const char* img : {"bowline", "hitch"}) {
    std::string p = std::string("img/") + img + ".jpg";
    auto e = a.Find('C', p);
    ASSERT_TRUE(e.ok()) << p;
    EXPECT_EQ(e->mime, "image/jpeg");
    // Drawings must be stored byte for byte.
    EXPECT_EQ(Text(a, 'C', p), SmallGuide()["guides/" + p]);
  }

  EXPECT_EQ(a.Metadata("Title"), "Brindlemarsh Field Guide");
  EXPECT_EQ(a.Metadata("Language"), "eng");
  EXPECT_EQ(a.Metadata("Description"),
            "Core survival data: water, food growing, fire, shelter, first "
            "aid, navigation, signalling and radio.");
  EXPECT_EQ(a.Metadata("Creator"), "Brindlemarsh");
  EXPECT_EQ(a.Find('M', "Language")->mime, "text/plain");

  // The main page is C/index, named by the header and by W/mainPage.
  auto main = a.MainPage();
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->ns, 'C');
  EXPECT_EQ(main->path, "index");
  auto well_known = a.Find('W', "mainPage");
  ASSERT_TRUE(well_known.ok());
  EXPECT_TRUE(well_known->redirect);
  // The entry in W holds no page of its own; following the redirect must end at the same entry
  // that the header names.
  auto target = a.Resolve(*well_known);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->ns, 'C');
  EXPECT_EQ(target->path, "index");

  // 3 pages, the index page, 2 drawings, 4 metadata, W/mainPage and the
  // front-article listing.
  EXPECT_EQ(a.header().entry_count, 12u);
}

// Each change is applied alone to a fresh copy of the small guide. Its version must differ from
// the base and from the versions of all the other changes, so two edits that happen to hash alike
// also fail the test.
TEST(VersionTest, CoversEverythingInTheArchive) {
  const auto base = SmallGuide();
  auto v0 = Version(embed::Tree::FromFiles(base));
  ASSERT_TRUE(v0.ok());
  // A second tree from the same files must give the same version; otherwise equal guides would
  // look different.
  EXPECT_EQ(*Version(embed::Tree::FromFiles(base)), *v0);

  struct Change {
    const char* what;
    std::map<std::string, std::string> files;
  };
  std::vector<Change> changes;
  // Copies base before the edit, so changes don't pile up from one case to the next.
  auto with = [&](const char* what, auto edit) {
    auto files = base;
    edit(files);
    changes.push_back({what, files});
  };
  with("guide text", [](auto& f) { f["guides/02-water.md"] += "More.\n"; });
  // Seven characters replace seven, so the length of the file stays the same and only the content
  // can change the version.
  with("title",
       [](auto& f) { f["guides/03-knots.md"].replace(0, 7, "# Knot!"); });
  with("drawing bytes", [](auto& f) { f["guides/img/hitch.jpg"] += "x"; });
  // The bytes stay the same and only the path changes, so the version must cover names too.
  with("drawing name", [](auto& f) {
    f["guides/img/hitch2.jpg"] = f["guides/img/hitch.jpg"];
    f.erase("guides/img/hitch.jpg");
  });
  with("added drawing", [](auto& f) { f["guides/img/new.jpg"] = "j"; });
  with("style sheet", [](auto& f) { f["guide.css"] += " "; });
  with("guide name", [](auto& f) {
    f["guides/02-drinking-water.md"] = f["guides/02-water.md"];
    f.erase("guides/02-water.md");
  });
  // The prefix 00 sorts before 01, so the water guide moves to the front with its text unchanged.
  with("guide order", [](auto& f) {
    f["guides/00-water.md"] = f["guides/02-water.md"];
    f.erase("guides/02-water.md");
  });
  with("removed guide", [](auto& f) { f.erase("guides/03-knots.md"); });
  // Bytes moved between the body and the next path must still count.
  with("boundary", [](auto& f) {
    // One byte leaves the end of the first guide and one joins the start of the second, so the
    // total length stays the same.
    f["guides/01-start.md"].pop_back();
    f["guides/02-water.md"] = "\n" + f["guides/02-water.md"];
  });

  std::set<std::string> seen = {Hex(*v0)};
  for (const Change& c : changes) {
    auto v = Version(embed::Tree::FromFiles(c.files));
    ASSERT_TRUE(v.ok()) << c.what;
    // insert() reports false in second when the version was already in the set.
    EXPECT_TRUE(seen.insert(Hex(*v)).second) << c.what;
  }
}

// Adds a script and a PNG beside the drawings, a Markdown file in a subfolder of guides, and one
// outside guides. None of them may change the version, or an unrelated file would cause installed
// archives to be replaced.
TEST(VersionTest, NotGuideFilesDoNotCount) {
  auto files = SmallGuide();
  auto v0 = Version(embed::Tree::FromFiles(files));
  files["guides/img/generate.py"] = "print()";
  files["guides/img/sketch.png"] = "png";
  files["guides/notes/draft.md"] = "# Draft\n";
  files["README.md"] = "# Readme\n";
  auto v1 = Version(embed::Tree::FromFiles(files));
  ASSERT_TRUE(v0.ok() && v1.ok());
  EXPECT_EQ(*v0, *v1);
}

// Four bytes make eight hexadecimal digits, the start of the full 32-digit form.
TEST(VersionTest, StringIsFirstFourBytesInLowerHex) {
  embed::Tree tree = embed::Tree::FromFiles(SmallGuide());
  std::string s = VersionString(tree);
  ASSERT_EQ(s.size(), 8u);
  for (char c : s) {
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) ||
                (c >= 'a' && c <= 'f'))
        << s;
  }
  EXPECT_EQ(s, Hex(*Version(tree)).substr(0, 8));
}

// Three broken trees: one without its style sheet, and two where a folder bears a name that looks
// like a guide or a drawing. Version and Build must both fail, and Build must leave neither an
// archive nor a work file.
TEST(VersionTest, FailuresOfTheTree) {
  auto no_css = SmallGuide();
  no_css.erase("guide.css");
  auto dir_guide = SmallGuide();
  // A file below this path makes 04-folder.md itself a folder, which can't be read as a guide.
  dir_guide["guides/04-folder.md/inner.txt"] = "x";
  auto dir_image = SmallGuide();
  dir_image["guides/img/folder.jpg/inner"] = "x";
  for (const auto& files : {no_css, dir_guide, dir_image}) {
    embed::Tree tree = embed::Tree::FromFiles(files);
    EXPECT_FALSE(Version(tree).ok());
    // VersionString has no way to return an error, so it falls back to a fixed word.
    EXPECT_EQ(VersionString(tree), "unknown");
    TempDir dir;
    auto built = Build(tree, dir.File("g.zim"));
    EXPECT_FALSE(built.ok());
    EXPECT_FALSE(Exists(dir.File("g.zim")));
    EXPECT_FALSE(Exists(dir.File("g.zim.part")));
  }
  // Listing the pages doesn't need the style sheet, but it does read the guides, so only the
  // folder posing as a guide makes it fail.
  EXPECT_TRUE(Pages(embed::Tree::FromFiles(no_css)).ok());
  EXPECT_FALSE(Pages(embed::Tree::FromFiles(dir_guide)).ok());
}

// Limits the size of files this process may write, for one scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the code under test can handle. This must come
    // before the limit is lowered.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    // Only the soft limit is lowered. An unprivileged process can't raise a hard limit again, so
    // lowering that one would make the destructor's restore fail.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit goes back up before the handler returns, so at no point is the low limit paired with
  // the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(BuildTest, FailedWriteLeavesNoPartFile) {
  auto files = SmallGuide();
  // Random bytes do not compress, so the archive outgrows the limit.
  std::string noise;
  // A fixed seed gives the same bytes on each run. The top byte is taken because the low bits of
  // such a generator repeat after short cycles. The first step gives x = 3554416254, whose top
  // byte is 211.
  uint32_t x = 12345;
  // 256 KiB of noise against a limit of 64 KiB, so the write fails partway through.
  for (int i = 0; i < 256 * 1024; ++i) {
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<char>(x >> 24));
  }
  files["guides/img/noise.jpg"] = noise;
  embed::Tree tree = embed::Tree::FromFiles(files);
  TempDir dir;
  const std::string path = dir.File("guide.zim");
  // Declared outside the block so that the limit is lifted before the checks run and report.
  Result<void> built = Ok();
  {
    FileSizeLimit limit(64 * 1024);
    built = Build(tree, path);
  }
  EXPECT_FALSE(built.ok());
  EXPECT_FALSE(Exists(path + ".part"));
  EXPECT_FALSE(Exists(path));
}

// A folder that isn't empty stands at the final path, so the archive is written in full and only
// the last step, the rename, fails. The finished work file then stays, unlike after a failed
// write.
TEST(BuildTest, FailedRenameLeavesPartFile) {
  embed::Tree tree = embed::Tree::FromFiles(SmallGuide());
  TempDir dir;
  const std::string path = dir.File("guide.zim");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  WriteFile(path + "/keep", "x");
  auto built = Build(tree, path);
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().text().find("rename "), std::string::npos)
      << built.error().text();
  EXPECT_TRUE(Exists(path + ".part"));
}

// Runs Ensure on folders below a temporary one. They don't exist at first, so Ensure has to make
// them; a test that plants files beforehand calls MakeDirsForTest.
class EnsureTest : public ::testing::Test {
 protected:
  Result<void> Run(const embed::Tree& tree) {
    return Ensure(tree, Context::Background(), zim_dir(), index_dir());
  }
  std::string zim_dir() const { return dir_.File("data/zim"); }
  std::string index_dir() const { return dir_.File("data/index"); }
  std::string archive() const { return zim_dir() + "/" + kArchiveName; }
  // The index file named by the current archive's UUID.
  std::string IndexFile() const {
    auto a = zim::Open(archive());
    // Without an archive that opens there is no UUID to name the index by, so callers check the
    // archive first.
    if (!a.ok()) return "";
    return index::Path(index_dir(), **a);
  }
  bool MakeDirsForTest() const {
    return MakeDirs(zim_dir(), 0755).ok() && MakeDirs(index_dir(), 0755).ok();
  }
  std::vector<std::string> IndexFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(index_dir())) {
      out.push_back(e.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  embed::Tree tree_ = embed::Tree::FromFiles(SmallGuide());
};

TEST_F(EnsureTest, WritesArchiveAndIndexThenLeavesThem) {
  ASSERT_TRUE(Run(tree_).ok());
  ASSERT_TRUE(Exists(archive()));
  EXPECT_FALSE(Exists(archive() + ".part"));
  std::string index_file = IndexFile();
  ASSERT_TRUE(Exists(index_file)) << index_file;

  // The index is over the archive's pages.
  auto a = zim::Open(archive());
  ASSERT_TRUE(a.ok());
  auto idx = index::Open(index_file, **a);
  ASSERT_TRUE(idx.ok()) << idx.error().text();
  EXPECT_EQ((*idx)->Docs(), 4);  // three guides and the index page
  // Only the water guide may match, which shows that the hits lead back to the entries of this
  // archive.
  index::Hits found = (*idx)->Search(Context::Background(), "rolling boil", 5);
  ASSERT_FALSE(found.error.has_value());
  ASSERT_EQ(found.hits.size(), 1u);
  EXPECT_EQ((*a)->EntryAt(found.hits[0].entry)->path, "water");

  // Taken after the first run, so any rewrite by the second shows up as a difference.
  auto archive_before = IdOf(archive());
  auto index_before = IdOf(index_file);
  // Make a rewrite visible even on file systems with coarse times.
  ::usleep(20 * 1000);
  ASSERT_TRUE(Run(tree_).ok());
  EXPECT_EQ(IdOf(archive()), archive_before);
  EXPECT_EQ(IdOf(index_file), index_before);
  EXPECT_EQ(IndexFiles().size(), 1u);
}

TEST_F(EnsureTest, VersionStringNamesArchiveAndIndex) {
  ASSERT_TRUE(Run(tree_).ok());
  std::string v = VersionString(tree_);
  auto a = zim::Open(archive());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(index::UuidHex((*a)->header()).substr(0, 8), v);
  // The extra 1 skips the slash between folder and name.
  std::string name = IndexFile().substr(index_dir().size() + 1);
  EXPECT_EQ(name.substr(0, 8), v);
  // 32 digits of the UUID and a three-character suffix, 35 in all.
  EXPECT_EQ(name.size(), 32u + 3u);
}

// One added sentence gives the older tree another version, so the second run must replace the
// archive and write an index under a new name.
TEST_F(EnsureTest, ReplacesArchiveOfAnotherVersion) {
  auto old_files = SmallGuide();
  old_files["guides/02-water.md"] += "An older sentence.\n";
  embed::Tree old_tree = embed::Tree::FromFiles(old_files);
  ASSERT_TRUE(Run(old_tree).ok());
  std::string old_index = IndexFile();
  auto old_id = IdOf(archive());

  ASSERT_TRUE(Run(tree_).ok());
  auto a = zim::Open(archive());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)->header().uuid, *Version(tree_));
  EXPECT_FALSE(IdOf(archive()) == old_id);
  std::string new_index = IndexFile();
  EXPECT_NE(new_index, old_index);
  // The old index stays beside the new one.
  EXPECT_TRUE(Exists(old_index));
  EXPECT_TRUE(Exists(new_index));
  EXPECT_EQ(IndexFiles().size(), 2u);
}

// In the second round the archive is already up to date, yet the planted files must go again, so
// the removal can't depend on a rebuild. A book with an unrelated name has to survive both rounds.
TEST_F(EnsureTest, RemovesEarlierNamesEveryTime) {
  const char* earlier[] = {"quorvane-field-guide.zim",
                           "tessmoor-field-guide.zim",
                           "wyndrel-field-guide.zim"};
  ASSERT_TRUE(MakeDirsForTest());
  for (int round = 0; round < 2; ++round) {
    for (const char* name : earlier) WriteFile(zim_dir() + "/" + name, "old");
    WriteFile(zim_dir() + "/other-book.zim", "keep");
    ASSERT_TRUE(Run(tree_).ok()) << round;
    for (const char* name : earlier) {
      EXPECT_FALSE(Exists(zim_dir() + "/" + name)) << name << " " << round;
    }
    EXPECT_TRUE(Exists(zim_dir() + "/other-book.zim"));
  }
}

TEST_F(EnsureTest, BuildsIndexOnlyWhenItsFileIsMissing) {
  ASSERT_TRUE(Run(tree_).ok());
  const std::string index_file = IndexFile();

  // A damaged index file is left as it is.
  WriteFile(index_file, "not a database");
  // Taken after the damage, so the comparison shows that the damaged file itself was left alone.
  auto damaged = IdOf(index_file);
  ASSERT_TRUE(Run(tree_).ok());
  EXPECT_EQ(IdOf(index_file), damaged);

  // A missing one is built again.
  ASSERT_EQ(::unlink(index_file.c_str()), 0);
  ASSERT_TRUE(Run(tree_).ok());
  auto a = zim::Open(archive());
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(index::Open(index_file, **a).ok());
}

// A file that can't be read as an archive is not overwritten. The error names its path so that the
// user can find it, and no index is made.
TEST_F(EnsureTest, ArchiveThatDoesNotOpenIsLeftAndReported) {
  ASSERT_TRUE(MakeDirsForTest());
  WriteFile(archive(),
            "not a zim archive at all, but long enough to read a "
            "header from it: 80 bytes and then some more bytes");
  auto before = IdOf(archive());
  auto r = Run(tree_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find(archive()), std::string::npos)
      << r.error().text();
  EXPECT_EQ(IdOf(archive()), before);
  EXPECT_TRUE(IndexFiles().empty());
}

TEST_F(EnsureTest, BuildFailureIsWrapped) {
  ASSERT_TRUE(MakeDirsForTest());
  // A folder where the work file would go makes the write fail.
  ASSERT_EQ(::mkdir((archive() + ".part").c_str(), 0755), 0);
  WriteFile(archive() + ".part/x", "x");
  auto r = Run(tree_);
  ASSERT_FALSE(r.ok());
  // rfind with start 0 can only match at the very beginning, so this tests for a prefix.
  EXPECT_EQ(r.error().text().rfind("field guide: ", 0), 0u) << r.error().text();
  EXPECT_FALSE(Exists(archive()));
  // Reported, the prefix is said once; other failures get it.
  EXPECT_EQ(FailureLine(r.error()), r.error().text());
  EXPECT_EQ(FailureLine(Error("open x: permission denied")),
            "field guide: open x: permission denied");
}

// Without the style sheet there is no version, so no archive may appear.
TEST_F(EnsureTest, VersionFailureWritesNothing) {
  auto files = SmallGuide();
  files.erase("guide.css");
  auto r = Run(embed::Tree::FromFiles(files));
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(Exists(archive()));
  // The folders come first.
  EXPECT_TRUE(Exists(zim_dir()));
  EXPECT_TRUE(Exists(index_dir()));
}

TEST_F(EnsureTest, MakesFoldersWithParents) {
  // With a usual mask of 022, a request for 0777 would also end up as 0755 and the test couldn't
  // tell them apart. With no mask, the mode on disk is the mode that was asked for. The old mask
  // is put back before any check can leave the test.
  mode_t saved = ::umask(0);
  auto r = Run(tree_);
  ::umask(saved);
  ASSERT_TRUE(r.ok()) << r.error().text();
  for (const std::string& d : {dir_.File("data"), zim_dir(), index_dir()}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
}

TEST_F(EnsureTest, FolderThatCannotBeMadeFails) {
  ASSERT_TRUE(MakeDirsForTest());
  // A plain file can't have children, so making a folder below it must fail.
  WriteFile(dir_.File("data/blocker"), "file");
  auto r = Ensure(tree_, Context::Background(), dir_.File("data/blocker/zim"),
                  index_dir());
  EXPECT_FALSE(r.ok());
}

// Build takes no context, so the archive is written even though the context has already ended; the
// index build is the step that notices. A later run would then find the archive current and only
// the index missing.
TEST_F(EnsureTest, EndedContextStopsTheIndexBuild) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = Ensure(tree_, ctx, zim_dir(), index_dir());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrCanceled)) << r.error().text();
  // The archive is in place; the index is not.
  EXPECT_TRUE(Exists(archive()));
  EXPECT_FALSE(Exists(IndexFile()));
}

}  // namespace
}  // namespace brm::fieldguide
