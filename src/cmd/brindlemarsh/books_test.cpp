// End-to-end tests of the book, pack and map commands on the real program.
#include "cmd/brindlemarsh/books.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/context.h"
#include "base/files.h"
#include "base/process.h"
#include "base/work_lock.h"
#include "catalog/catalog.h"
#include "cmd/brindlemarsh/maps.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "pmtiles/testing/writer.h"
#include "zim/zimwriter/writer.h"

namespace brm::cli {
namespace {

// True iff a temporary copy of a map ("...adding...") is in dir.
bool HoldsAddingFile(const std::string& dir) {
  // Looks at the direct entries of dir. The folder must exist, because this form of
  // directory_iterator throws if it cannot be opened.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find("adding") != std::string::npos) {
      return true;
    }
  }
  return false;
}

using ::testing::HasSubstr;
using testing::RunResult;
using ::testing::StartsWith;

// Gives a test a fresh root folder with the program's data folder inside it. Source files go into
// the root, outside the data folder, so what the program itself put there can be told apart.
// TearDown removes the whole tree.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brm-cmd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    data_ = root_ + "/data";
    ASSERT_TRUE(MakeDirs(data_, 0700).ok());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  RunResult Go(const std::vector<std::string>& args) {
    std::vector<std::string> full{"--data", data_};
    full.insert(full.end(), args.begin(), args.end());
    // HOME points into the test's root, which keeps the run away from the real home folder.
    return testing::Run(BRINDLEMARSH_BIN, full, {{"HOME", root_}});
  }

  // Writes a two-page archive into the root folder and returns its path. No UUID is set, so the
  // archive gets the writer's default one, and tests can name the index file in advance.
  std::string Book(const std::string& name, const std::string& title) {
    std::vector<zimwriter::Item> items{
        zimwriter::Content('C', "water", "Water", "text/html",
                           "<html><body><p>Boil water.</p></body></html>"),
        zimwriter::Content('C', "fire", "Fire", "text/html",
                           "<html><body><p>Keep it small.</p></body></html>"),
        zimwriter::Metadata("Title", title),
    };
    zimwriter::Options opts;
    opts.main_page = "water";
    std::string path = root_ + "/" + name;
    // The helper returns a value, which rules out ASSERT; a failed write is recorded and the test
    // goes on.
    EXPECT_TRUE(zimwriter::Write(path, items, opts).ok());
    return path;
  }

  std::string root_;
  std::string data_;
};

TEST_F(CommandsTest, PacksListsTheCatalogueAndWhatIsOnDisk) {
  auto cat = catalog::Load();
  ASSERT_TRUE(cat.ok());
  const catalog::Pack& first = cat->packs.front();
  ASSERT_TRUE(MakeDirs(data_ + "/zim", 0755).ok());
  // One byte is enough, since Packs checks that the file exists and not what it holds.
  ASSERT_TRUE(
      WriteFileAtomic(data_ + "/zim/" + first.file, "x", {.mode = 0644}).ok());
  // The extra argument shows that packs accepts and ignores what follows it.
  RunResult r = Go({"packs", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Collects the text before each newline; p moves past the newline found, and a last piece
  // without one would be dropped.
  for (size_t p = 0, n; (n = r.out.find('\n', p)) != std::string::npos;
       p = n + 1) {
    lines.push_back(r.out.substr(p, n - p));
  }
  ASSERT_EQ(lines.size(), cat->packs.size());
  // The id column is 24 wide plus a space. The subtraction is unsigned, so the first id must have
  // at most 24 characters.
  EXPECT_THAT(
      lines[0],
      StartsWith(first.id + std::string(24 - first.id.size(), ' ') + " "));
  EXPECT_THAT(lines[0], ::testing::EndsWith("  [on disk]"));
  EXPECT_THAT(lines[1], ::testing::Not(HasSubstr("[on disk]")));
}

TEST_F(CommandsTest, InfoPrintsTheHeaderAndTheReader) {
  // The title carries a terminal colour sequence, to check what info prints of it.
  std::string book = Book("b.zim", "Test \x1b[31mbook");
  RunResult r = Go({"info", book});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("magic          0x44d495a\nversion        6.1\n"));
  EXPECT_THAT(r.out,
              HasSubstr("uuid           30313233343536373839616263646566\n"));
  EXPECT_THAT(r.out, HasSubstr("\nlayoutPage     0xffffffff\n"));
  // The title's escape sequence never reaches the terminal.
  EXPECT_THAT(r.out, HasSubstr("reader: ok, title: Test [31mbook\n"));

  // A hundred bytes are enough to fill a header, so the fields are printed although the content is
  // junk: 'j' is 0x6a, and four of them make the magic 0x6a6a6a6a. The reader's refusal then shows
  // up in the output while the status stays 0.
  std::string junk = root_ + "/junk.zim";
  ASSERT_TRUE(WriteFileAtomic(junk, std::string(100, 'j'),
                              {.mode = 0644, .dir_mode = 0})
                  .ok());
  r = Go({"info", junk});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("magic          0x6a6a6a6a\n"));
  EXPECT_THAT(r.out, HasSubstr("reader: " + junk + ": "));

  // Five bytes cannot fill the header, so this time the command fails. An empty file would report
  // "EOF" instead.
  ASSERT_TRUE(
      WriteFileAtomic(junk, "short", {.mode = 0644, .dir_mode = 0}).ok());
  r = Go({"info", junk});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brindlemarsh: unexpected EOF\n");
  EXPECT_EQ(Go({"info"}).err, "brindlemarsh: usage: brindlemarsh info FILE\n");
}

// An error names the file as it is, with what would act on the terminal
// (controls, bidirectional overrides) shown as escapes.
TEST_F(CommandsTest, ErrorLinesCarryNoControlCharacters) {
  ASSERT_TRUE(WriteFileAtomic(data_ + "/config.json", "{}\n").ok());
  // The name holds ESC, BEL, a real newline and U+202E, the right-to-left override, given as its
  // three UTF-8 bytes.
  std::string junk = root_ + "/bad\x1b]0;title\x07\nname\xE2\x80\xAEmiz.zim";
  ASSERT_TRUE(WriteFileAtomic(junk, std::string(100, 'j'),
                              {.mode = 0644, .dir_mode = 0})
                  .ok());
  // Both commands fail when they open the file, and the error text carries its full path.
  for (const char* command : {"index", "verify"}) {
    RunResult r = Go({command, junk});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_THAT(r.err,
                StartsWith("brindlemarsh: " + root_ +
                           "/bad\\x1b]0;title\\a\\nname\\u202emiz.zim: "))
        << command;
    // The newline in the name is shown as an escape, so the one real newline is the end of the
    // message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << command;
    EXPECT_EQ(r.err.find("\xE2\x80\xAE"), std::string::npos) << command;
  }
}

TEST_F(CommandsTest, IndexBuildsOnceAndSaysSo) {
  ASSERT_TRUE(WriteFileAtomic(data_ + "/config.json", "{}\n").ok());
  EXPECT_EQ(Go({"index"}).err,
            "brindlemarsh: usage: brindlemarsh index --all | FILE...\n");
  // There is no zim folder yet. --all then finds no archives, which is a success with no output.
  RunResult r = Go({"index", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  ASSERT_TRUE(MakeDirs(data_ + "/zim", 0755).ok());
  std::string book = Book("zim-src.zim", "Book");
  // The book moves into the folder that --all searches. Its new base name, a.zim, is what the
  // progress lines show.
  ASSERT_EQ(rename(book.c_str(), (data_ + "/zim/a.zim").c_str()), 0);
  r = Go({"index", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first progress call prints 0% because the last percent starts at -1. The 100% line is
  // ended by the newline BuildIndex writes after the build.
  EXPECT_THAT(r.out, StartsWith("\ra.zim:   0%  0s elapsed   "));
  EXPECT_THAT(r.out, HasSubstr("\ra.zim: 100%  0s elapsed   \n"));
  struct stat st {};
  // The index file is named after the archive's UUID in hex, not after a.zim.
  EXPECT_EQ(
      stat((data_ + "/index/30313233343536373839616263646566.db").c_str(), &st),
      0);
  r = Go({"index", data_ + "/zim/a.zim"});
  EXPECT_EQ(r.out, "a.zim: already indexed\n");
  // Every "*.zim" counts, in name order, a hidden one too (the library
  // opens it as a book). Both copies share one archive UUID.
  ASSERT_TRUE(
      std::filesystem::copy_file(data_ + "/zim/a.zim", data_ + "/zim/.b.zim"));
  // A dot sorts before a letter, so the hidden copy comes first. It was never indexed under its
  // own name, yet it counts as indexed because both copies lead to the same index path.
  r = Go({"index", "--all"});
  EXPECT_EQ(r.out, ".b.zim: already indexed\na.zim: already indexed\n");
}

// A run that waited while another run built the same index says that it
// found the index built, not a blank line.
TEST_F(CommandsTest, AnIndexBuiltMeanwhileIsReportedAsSuch) {
  ASSERT_TRUE(WriteFileAtomic(data_ + "/config.json", "{}\n").ok());
  const std::string book = Book("a.zim", "Book");
  // Builds a real index first, which is then moved aside. The next run finds no index at the final
  // path and goes on to build one.
  ASSERT_EQ(Go({"index", book}).status, 0);
  const std::string index =
      data_ + "/index/30313233343536373839616263646566.db";
  const std::string aside = root_ + "/built.db";
  ASSERT_EQ(rename(index.c_str(), aside.c_str()), 0);

  // The other run holds the index's work file.
  auto held = WorkLock::Acquire(Context::Background(), index + ".part");
  ASSERT_TRUE(held.ok());
  SpawnOptions program;
  program.argv = {BRINDLEMARSH_BIN, "--data", data_, "index", book};
  program.env = std::vector<std::string>{"HOME=" + root_};
  Result<Child> child = Spawn(program);
  ASSERT_TRUE(child.ok()) << child.error().text();
  // Once this run waits for the lock, the other one puts the index in place.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The index must be back in place before the lock is released on the next line. In the other
  // order the child could get the lock, find nothing and build the index itself, with progress
  // lines in its output.
  ASSERT_EQ(rename(aside.c_str(), index.c_str()), 0);
  { auto release = std::move(*held); }
  std::string out;
  char buf[256];
  // Reads to the end of the output before waiting for the child, which could otherwise block on a
  // full pipe.
  for (ssize_t n; (n = read(child->out().get(), buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  const int status = child->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "a.zim: already indexed\n");
}

TEST_F(CommandsTest, VerifyChecksTheMd5) {
  std::string book = Book("mine.zim", "Mine");
  RunResult r = Go({"verify", book});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Checking the ZIM's internal MD5\xE2\x80\xA6\nMD5 ok.\n");
  // Flip one byte in the middle of the archive.
  std::string bytes = *ReadFile(book);
  // Flips the lowest bit of one byte, so the file keeps its length and only the checksum can tell
  // the difference.
  bytes[bytes.size() / 2] ^= 0x01;
  ASSERT_TRUE(WriteFileAtomic(book, bytes, {.mode = 0644}).ok());
  r = Go({"verify", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brindlemarsh: zim: checksum mismatch\n");
}

TEST_F(CommandsTest, FetchRefusesBadRequestsBeforeTheNetwork) {
  EXPECT_EQ(Go({"fetch"}).err,
            "brindlemarsh: usage: brindlemarsh fetch <id> (see `brindlemarsh "
            "packs` and "
            "`brindlemarsh maps`)\n");
  ASSERT_TRUE(WriteFileAtomic(data_ + "/config.json", "{}\n").ok());
  // The id is looked up before a download starts, so this run fails without using the network.
  RunResult r = Go({"fetch", "no-such-pack"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brindlemarsh: no pack or map \"no-such-pack\" in the catalogue\n");
}

TEST_F(CommandsTest, MapsListsGroupsAndAttributions) {
  auto cat = catalog::Load();
  ASSERT_TRUE(cat.ok());
  // The same ordering function supplies the expected order, so the test does not depend on what
  // the catalogue holds.
  auto ordered = catalog::OrderMaps(cat->maps);
  ASSERT_FALSE(ordered.empty());
  ASSERT_TRUE(MakeDirs(data_ + "/maps", 0755).ok());
  ASSERT_TRUE(
      WriteFileAtomic(data_ + "/maps/" + ordered[0].file, "x", {.mode = 0644})
          .ok());
  RunResult r = Go({"maps"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith(ordered[0].group + "\n  " + ordered[0].id));
  // The search for the second newline starts after the first one, so this takes the group heading
  // and the first map's line.
  EXPECT_THAT(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1)),
              HasSubstr("[on disk]"));
  EXPECT_THAT(
      r.out,
      HasSubstr("\n\nDownload one with: brindlemarsh fetch <id>. Map data "));
  // A group heading after the first follows one blank line.
  for (size_t i = 1; i < ordered.size(); ++i) {
    // One change of group is enough to check the blank line, and the loop stops there.
    if (ordered[i].group != ordered[i - 1].group) {
      EXPECT_THAT(r.out, HasSubstr("\n\n" + ordered[i].group + "\n"));
      break;
    }
  }
}

TEST_F(CommandsTest, AddTakesBooksAndMapsAndCountsFailures) {
  ASSERT_TRUE(WriteFileAtomic(data_ + "/config.json", "{}\n").ok());
  pmtiles::testing::Layout layout;
  layout.data = "TILE";
  layout.root = pmtiles::testing::EncodeDirectory({{0, 0, 4, 1}});
  // The extension is in capitals. The file must still be taken for a map, and it is saved as
  // Florida.pmtiles.
  std::string map = root_ + "/Florida.PMTILES";
  ASSERT_TRUE(
      WriteFileAtomic(map, pmtiles::testing::Build(layout), {.mode = 0644})
          .ok());
  // The same layout with another tile type: the file is well formed and is refused for holding
  // raster tiles.
  layout.tile_type = 2;
  std::string raster = root_ + "/raster.pmtiles";
  ASSERT_TRUE(
      WriteFileAtomic(raster, pmtiles::testing::Build(layout), {.mode = 0644})
          .ok());
  // The content is not a map either, but the expected error is about the name, which is checked
  // first.
  std::string assets = root_ + "/assets.pmtiles";
  ASSERT_TRUE(WriteFileAtomic(assets, "x", {.mode = 0644}).ok());
  std::string book = root_ + "/Field Notes.txt";
  ASSERT_TRUE(
      WriteFileAtomic(book, "Boil water for a full minute.\n", {.mode = 0644})
          .ok());

  // The book stands after the two files that fail, so its success shows that AddBooks carries on.
  // The status is still 1 because failures were counted.
  RunResult r = Go({"add", map, raster, assets, book});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(
      r.out,
      HasSubstr("Added map \"Florida\" (zoom 0-14, -180.0000,-85.0000 to "
                "180.0000,85.0000). It shows on the Maps page now.\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("section(s)), searchable. Restart the server to see it.\n"));
  EXPECT_THAT(
      r.err,
      HasSubstr(
          "brindlemarsh: " + raster +
          ": holds raster tiles (type 2); Brindlemarsh shows vector (MVT) "
          "maps\n"));
  EXPECT_THAT(
      r.err,
      HasSubstr(
          "brindlemarsh: " + assets +
          ": rename the file first; a map name "
          "uses letters, digits, dots, dashes and underscores (and is not "
          "\"assets\")\n"));
  EXPECT_THAT(r.err, ::testing::EndsWith(
                         "brindlemarsh: 2 of 4 file(s) could not be added\n"));
  struct stat st {};
  ASSERT_EQ(stat((data_ + "/maps/Florida.pmtiles").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary copy is left behind, and adding again replaces.
  EXPECT_FALSE(HoldsAddingFile(data_ + "/maps"));
  // The map is already in place from the first run, so the message says "Replaced" instead of
  // "Added".
  r = Go({"add", map});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Replaced map \"Florida\""));
  // The book is in the library and searchable.
  r = Go({"search", "minute"});
  EXPECT_THAT(r.out, HasSubstr("Field Notes"));
}

TEST_F(CommandsTest, MapNamesAreCheckedBeforeAnythingIsRead) {
  // AddMap is called directly, with a config that has nothing but the data folder set.
  config::Config cfg;
  cfg.data = data_;
  // Four ways to be refused: nothing before the extension, a space, the reserved name, and a
  // leading dot.
  for (const char* name :
       {".pmtiles", "my map.PMTiles", "assets.pmtiles", ".hidden.pmtiles"}) {
    std::string path = root_ + "/" + name;
    ASSERT_TRUE(WriteFileAtomic(path, "not a map", {.mode = 0644}).ok());
    auto r = AddMap(cfg, path);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(),
              path +
                  ": rename the file first; a map name uses letters, "
                  "digits, dots, dashes and underscores (and is not "
                  "\"assets\")");
  }
  struct stat st {};
  // The maps folder does not exist afterwards, so the name was refused before anything was
  // created.
  EXPECT_NE(stat((data_ + "/maps").c_str(), &st), 0);
  // The extension counts in any mix of cases, but only at the very end of the path: a folder
  // called maps.pmtiles does not make the file inside it a map.
  EXPECT_TRUE(IsMapFile("dir.v2/x.PmTiles"));
  EXPECT_FALSE(IsMapFile("maps.pmtiles/x"));
  EXPECT_FALSE(IsMapFile("x.pmtiles\\y"));
}

TEST_F(CommandsTest, AFailedCopyKeepsTheOldMapAndLeavesNothing) {
  ASSERT_TRUE(MakeDirs(data_ + "/maps", 0755).ok());
  std::string target = data_ + "/maps/old.pmtiles";
  ASSERT_TRUE(WriteFileAtomic(target, "old map", {.mode = 0644}).ok());
  // A folder opens but cannot be read: the copy fails after its temporary
  // file was made.
  auto r = CopyFile(root_, target);
  ASSERT_FALSE(r.ok());
  // The target still has its old content, so the failed copy did not write to it directly.
  EXPECT_EQ(*ReadFile(target), "old map");
  EXPECT_FALSE(HoldsAddingFile(data_ + "/maps"));
  // A good copy replaces it with mode 0644.
  std::string source = root_ + "/new.pmtiles";
  // The source has mode 0600, so finding 0644 on the target shows that the mode is not taken from
  // the source.
  ASSERT_TRUE(WriteFileAtomic(source, "new map", {.mode = 0600}).ok());
  ASSERT_TRUE(CopyFile(source, target).ok());
  EXPECT_EQ(*ReadFile(target), "new map");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(CommandsTest, MapListLayout) {
  std::string out;
  ListMaps(out, {}, data_ + "/maps");
  EXPECT_EQ(out,
            "No maps in the catalogue yet. Add your own with: brindlemarsh add "
            "FILE.pmtiles\n");
  auto map = [](std::string id, std::string kind, std::string group,
                int64_t size, std::string attribution) {
    catalog::MapPack m;
    m.id = id;
    m.region = id.substr(0, 1);
    // The result is used unchecked, so the kind passed in must be one that ParseMapKind knows.
    m.kind = *catalog::ParseMapKind(kind);
    m.name = "Name " + id;
    m.group = std::move(group);
    m.file = id + ".pmtiles";
    m.size = size;
    m.attribution = std::move(attribution);
    return m;
  };
  ASSERT_TRUE(MakeDirs(data_ + "/maps", 0755).ok());
  ASSERT_TRUE(WriteFileAtomic(data_ + "/maps/b2.pmtiles", "x").ok());
  out.clear();
  // The maps go in mixed up. Europe comes out first because it appears first, and within a group
  // the order follows the kind: overview before road before terrain, which puts b3 ahead of b2.
  // The sizes are 1536 / 1024 = 1.5 KB and 5 << 20 bytes = 5.0 MB. In the last line the repeated
  // "OSM" is named once and the empty attribution is left out.
  ListMaps(out,
           {map("a1", "road", "Europe", 1536, "OSM"),
            map("b2", "terrain", "Asia", 5 << 20, ""),
            map("a0", "overview", "Europe", 10, "OSM"),
            map("b3", "road", "Asia", 1024, "Terrain data")},
           data_ + "/maps");
  EXPECT_EQ(
      out,
      "Europe\n"
      "  a0                            10 B  overview    Name a0\n"
      "  a1                          1.5 KB  road        Name a1\n"
      "\n"
      "Asia\n"
      "  b3                          1.0 KB  road        Name b3\n"
      "  b2                          5.0 MB  terrain     Name b2  [on disk]\n"
      "\nDownload one with: brindlemarsh fetch <id>. Map data OSM; "
      "Terrain data.\n");
}

TEST(ProgressTest, DownloadLine) {
  EXPECT_EQ(FetchProgressLine(512, 1024, 2.0),
            "\r   50.0%  512 B of 1.0 KB  256 B/s   ");
  // 3 MB in half a second is a rate of 6 MB per second.
  EXPECT_EQ(FetchProgressLine(3 << 20, 3 << 20, 0.5),
            "\r  100.0%  3.0 MB of 3.0 MB  6.0 MB/s   ");
  // The rate is cut to whole bytes per second before it is formatted.
  EXPECT_EQ(FetchProgressLine(1, 4096, 3.0),
            "\r    0.0%  1 B of 4.0 KB  0 B/s   ");
}

TEST(ProgressTest, IndexLineOnlyWhenThePercentChanges) {
  using std::chrono::milliseconds;
  int last = -1;
  // A total of 0 gives 0%, which still differs from -1 and is printed. 499 ms rounds down to 0s.
  EXPECT_EQ(IndexProgressLine("a.zim", 0, 0, milliseconds(499), &last),
            "\ra.zim:   0%  0s elapsed   ");
  // The percent is still 0, so nothing is printed although the time has moved on.
  EXPECT_EQ(IndexProgressLine("a.zim", 0, 0, milliseconds(900), &last), "");
  // 100 / 3 is cut to 33, and 1500 ms plus the added 500 ms makes 2s.
  EXPECT_EQ(IndexProgressLine("a.zim", 1, 3, milliseconds(1500), &last),
            "\ra.zim:  33%  2s elapsed   ");
  // 2000 of 6000 is 33% again, so last suppresses the line.
  EXPECT_EQ(IndexProgressLine("a.zim", 2000, 6000, milliseconds(65000), &last),
            "");
  // 3,600,400 ms rounds to 3600 seconds, shown as 1h0m0s.
  EXPECT_EQ(IndexProgressLine("a.zim", 3, 3, milliseconds(3600400), &last),
            "\ra.zim: 100%  1h0m0s elapsed   ");
  // Back to -1, as BuildIndex does for each archive; otherwise a new file that reached the same
  // percent would print nothing.
  last = -1;
  EXPECT_EQ(IndexProgressLine("b", 7, 10, milliseconds(65000), &last),
            "\rb:  70%  1m5s elapsed   ");
}

// Ctrl-C ends the run's context: a running index build stops, the error is
// the context's, and no half-built index takes the final name.
TEST_F(CommandsTest, InterruptStopsAnIndexBuild) {
  ASSERT_TRUE(WriteFileAtomic(data_ + "/config.json", "{}\n").ok());
  std::vector<zimwriter::Item> items;
  // So many pages make the build last long enough for the interrupt to arrive while it is running.
  for (int i = 0; i < 40000; ++i) {
    items.push_back(zimwriter::Content(
        'C', "page" + std::to_string(i), "Page " + std::to_string(i),
        "text/html",
        "<p>words " + std::to_string(i) + " water fire shelter</p>"));
  }
  std::string book = root_ + "/big.zim";
  ASSERT_TRUE(zimwriter::Write(book, items, {}).ok());

  SpawnOptions program;
  program.argv = {BRINDLEMARSH_BIN, "--data", data_, "index", book};
  program.env = std::vector<std::string>{"HOME=" + root_};
  // stderr gets its own pipe, so the error text can be compared without progress lines mixed in.
  program.err = Stream::kPipe;
  Result<Child> child = Spawn(program);
  ASSERT_TRUE(child.ok()) << child.error().text();
  // Wait for the first progress line, then interrupt.
  std::string seen;
  char buf[256];
  // A percent sign means that the progress callback has run, so the build has begun. A read of 0
  // means the program ended first, which fails the test.
  while (seen.find('%') == std::string::npos) {
    ssize_t n = read(child->out().get(), buf, sizeof buf);
    ASSERT_GT(n, 0) << "the build ended before it could be interrupted";
    seen.append(buf, static_cast<size_t>(n));
  }
  kill(child->pid(), SIGINT);
  std::string errors;
  // Reads stderr until the child closes it, and only then waits for the child.
  while (true) {
    ssize_t n = read(child->err().get(), buf, sizeof buf);
    if (n <= 0) break;
    errors.append(buf, static_cast<size_t>(n));
  }
  const int status = child->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The archive's name is missing because BuildIndex passes a cancellation on without adding it.
  EXPECT_EQ(errors, "brindlemarsh: context canceled\n");
  struct stat st {};
  // stat must fail here: the final name may not exist after an interrupted build, since BuildIndex
  // would take such a file for a finished index on the next run.
  EXPECT_NE(
      stat((data_ + "/index/30313233343536373839616263646566.db").c_str(), &st),
      0);
}

}  // namespace
}  // namespace brm::cli
