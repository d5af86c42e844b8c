/*
 * Imports small files into a temporary folder and reads the resulting archives back to check
 * names, metadata, pages and refusals. ImportTest goes through Import, from a path on disk to a
 * finished archive, while WriteBookTest hands a Book straight to WriteBook to check the layout
 * alone. Several tests list the target folder afterwards, so a leftover work file fails them as
 * surely as a missing archive. The locking tests depend on the work file being the archive's path
 * plus ".part", the name WriteLocked locks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/testing/file_faults.h"
#include "base/testing/work_lock.h"
#include "base/work_lock.h"
#include "importer/book.h"
#include "importer/importer.h"
#include "importer/testing/helpers.h"

namespace brm::importer {
namespace {

using testing::EntryMime;
using testing::EntryText;
using testing::EntryTitle;
using testing::ListDir;
using testing::OpenArchive;
using testing::TempDir;
using testing::WriteFile;

class ImportTest : public ::testing::Test {
 protected:
  // The archives get a folder of their own, so the sources that Put writes beside it never show up
  // in ListDir(zim_). It has to exist beforehand, as an import into a missing folder fails.
  void SetUp() override {
    std::filesystem::create_directory(dir_.File("zim"));
    zim_ = dir_.File("zim");
  }
  // Returns the full path, ready to hand to Import.
  std::string Put(const std::string& name, const std::string& data) {
    std::string p = dir_.File(name);
    WriteFile(p, data);
    return p;
  }
  TempDir dir_;
  std::string zim_;
};

TEST_F(ImportTest, PlainTextReadsBackWithContentsAndMetadata) {
  // The upper-case extension has to be recognised through LowerExt, while the title keeps the case
  // of the stem. The leading "#" checks that plain text is escaped before it goes through the
  // Markdown renderer.
  std::string src = Put("Notes.TXT", "# not a heading\n\nSecond paragraph.\n");
  auto got = Import(src, zim_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->title, "Notes");
  EXPECT_EQ(got->sections, 1);
  // SHA-256 of the file names the archive.
  EXPECT_EQ(std::filesystem::path(got->path).filename().string().substr(0, 13),
            "mybook-notes-");
  // Exactly one file: the archive is in place and its ".part" is gone.
  EXPECT_EQ(ListDir(zim_),
            std::vector<std::string>{
                std::filesystem::path(got->path).filename().string()});

  auto a = OpenArchive(got->path);
  ASSERT_TRUE(a);
  std::string text = EntryText(*a, 'C', "text");
  // The text page must have no heading of its own; the <h1> expected further down belongs to the
  // generated contents page.
  EXPECT_EQ(text.find("<h1"), std::string::npos) << text;
  EXPECT_NE(text.find("# not a heading"), std::string::npos);
  EXPECT_EQ(EntryTitle(*a, 'C', "text"), "Notes");
  EXPECT_EQ(EntryTitle(*a, 'C', "contents"), "Notes: contents");
  std::string contents = EntryText(*a, 'C', "contents");
  EXPECT_NE(contents.find("<h1>Notes</h1>"), std::string::npos);
  EXPECT_NE(contents.find("<ol><li><a href=\"text\">Notes</a></li></ol>"),
            std::string::npos)
      << contents;
  EXPECT_EQ(a->Metadata("Title"), "Notes");
  EXPECT_EQ(a->Metadata("Language"), "eng");
  EXPECT_EQ(a->Metadata("Description"), "Imported from Notes.TXT");
  EXPECT_EQ(a->Metadata("Tags"), "_category:my-books");
  // A text file names no author, so no Creator entry is expected at all, rather than an empty one.
  EXPECT_EQ(EntryText(*a, 'M', "Creator"), "<missing>");
  auto main = a->MainPage();
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->path, "contents");
}

TEST_F(ImportTest, MarkdownRendersHeadingsButTakesTitleFromFileName) {
  std::string src = Put("guide.md", "# Water\n\nBoil it.\n");
  auto got = Import(src, zim_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The "# Water" heading is rendered but not used as the title: ReadBook sets a title from the
  // content for HTML, not for Markdown, so ImportSource falls back to the file's stem.
  EXPECT_EQ(got->title, "guide");
  auto a = OpenArchive(got->path);
  ASSERT_TRUE(a);
  EXPECT_NE(EntryText(*a, 'C', "text").find("<h1"), std::string::npos);
}

TEST_F(ImportTest, HtmlTakesTitleFromTitleOrH1) {
  struct Case {
    std::string name, html, want;
  } cases[] = {
      {"a.html", "<html><head><title>Stove Repair</title></head><body>x</body>",
       "Stove Repair"},
      {"b.HTM", "<body><h1>First <i>Aid</i></h1></body>", "First Aid"},
      {"c.html", "<p>untitled</p>", "c"},
  };
  // The cases follow the order of preference: <title>, then <h1> with its inline tags dropped,
  // then the stem, so "c.html" becomes "c".
  for (const Case& c : cases) {
    auto got = Import(Put(c.name, c.html), zim_);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->title, c.want) << c.name;
  }
}

// A name that is all extension leaves no stem; the book is not left
// without a title.
TEST_F(ImportTest, ANameThatIsAllExtensionIsTheTitle) {
  // The only dot is at position 0, so Stem returns nothing while LowerExt still returns ".txt".
  // The file is therefore read as text, and the whole name becomes the title.
  auto got = Import(Put(".txt", "words"), zim_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->title, ".txt");
  EXPECT_EQ(std::filesystem::path(got->path).filename().string().substr(0, 11),
            "mybook-txt-");
  auto a = OpenArchive(got->path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Metadata("Title"), ".txt");
}

TEST_F(ImportTest, NulInATitleDoesNotStopTheBook) {
  // The length is given because a plain C string would end at the NUL: 7 bytes of <title>, 3 of A,
  // NUL and B, and 8 of </title> make 18.
  auto got =
      Import(Put("n.html", std::string("<title>A\0B</title>", 18)), zim_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->title, "AB");
}

TEST_F(ImportTest, SameFileTwiceGivesSameArchive) {
  std::string src = Put("repeat.txt", "same words");
  auto first = Import(src, zim_);
  ASSERT_TRUE(first.ok());
  // Nobody holds the lock here, so this run does not wait and writes the archive again. The name
  // depends only on title and digest, so it replaces the first file instead of adding another.
  auto second = Import(src, zim_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->path, second->path);
  EXPECT_EQ(ListDir(zim_).size(), 1u);
  auto a = OpenArchive(second->path);
  ASSERT_TRUE(a);
  // The name's eight hex digits are the UUID's first four bytes.
  std::string name = std::filesystem::path(first->path).filename().string();
  // The name ends in eight hex digits and ".zim", so the digits start 12 characters from the end.
  std::string hex = name.substr(name.size() - 12, 8);
  char uuid_hex[9];
  std::snprintf(uuid_hex, sizeof uuid_hex, "%02x%02x%02x%02x",
                a->header().uuid[0], a->header().uuid[1], a->header().uuid[2],
                a->header().uuid[3]);
  EXPECT_EQ(hex, uuid_hex);
}

TEST_F(ImportTest, NameAndUuidFollowTheSha256) {
  // echo -n "abc" | sha256sum: ba7816bf8f01cfea414140de5dae2223...
  auto got = Import(Put("abc.txt", "abc"), zim_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::filesystem::path(got->path).filename().string(),
            "mybook-abc-ba7816bf.zim");
  auto a = OpenArchive(got->path);
  ASSERT_TRUE(a);
  const uint8_t want[16] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                            0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a->header().uuid[i], want[i]) << i;
}

TEST_F(ImportTest, Refusals) {
  std::filesystem::create_directory(dir_.File("folder.txt"));
  std::string fifo = dir_.File("pipe.txt");
  // Nothing ever opens this FIFO for writing, so a blocking open in ReadBookFile would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {dir_.File("folder.txt"), "folder.txt is not a regular file"},
      // Refused at once, not left waiting for a writer.
      {fifo, "pipe.txt is not a regular file"},
      {Put("README", "x"),
       "README: unsupported file type; supported: .epub, .pdf, .txt, .md, "
       ".markdown, .html, .htm, .mobi, .azw3, .azw"},
      {Put("song.mp3", "x"),
       "song.mp3: unsupported file type; supported: .epub, .pdf, .txt, .md, "
       ".markdown, .html, .htm, .mobi, .azw3, .azw"},
      {Put("broken.epub", "not a zip"), ""},
  };
  // Import reads and hashes a file before ImportSource looks at its extension, so even the
  // unsupported files must exist to reach the message expected here.
  for (const Case& c : cases) {
    auto got = Import(c.path, zim_);
    ASSERT_FALSE(got.ok()) << c.path;
    if (c.want.empty()) {
      // Searching backwards from position 0 is a test for a prefix. Only the file name and the
      // general reason are pinned; the detail after them is left open.
      EXPECT_EQ(got.error().text().rfind("broken.epub: not a valid EPUB: ", 0),
                0u)
          << got.error().text();
    } else {
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
  auto missing = Import(dir_.File("nope.txt"), zim_);
  ASSERT_FALSE(missing.ok());
  // The error must keep its kind on the way up through ReadBookFile and Import, so that a caller
  // can tell a missing file from a refused one.
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  // Covers all the cases above: none of them may leave an archive or a work file.
  EXPECT_TRUE(ListDir(zim_).empty());
}

// This test program never said it can be the PDF reader's child: started
// again, it would run these tests instead of reading the PDF.
TEST_F(ImportTest, APdfNeedsAProgramThatCanBeItsOwnReader) {
  // The extension alone sends the file to FromPDF. ImportSource puts the file's name in front of
  // the error that comes back.
  auto got = Import(Put("manual.pdf", "%PDF-1.4"), zim_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "manual.pdf: could not read this PDF: this program cannot start "
            "its PDF reader");
}

TEST_F(ImportTest, SizeLimit) {
  Options small;
  small.max_file_bytes = 100;
  // The limit is inclusive: 100 bytes pass and 101 are refused.
  auto at = Import(Put("at.txt", std::string(100, 'a')), zim_, small);
  EXPECT_TRUE(at.ok());
  auto over = Import(Put("over.txt", std::string(101, 'a')), zim_, small);
  ASSERT_FALSE(over.ok());
  // The message shifts the limit right by 20 bits to get megabytes, so a limit of 100 bytes prints
  // as 0.
  EXPECT_EQ(over.error().text(), "over.txt is larger than 0 MB");

  // The real limit, on a sparse file that costs no disk.
  std::string big = dir_.File("big.txt");
  { std::ofstream f(big, std::ios::binary); }
  // One byte past the limit, set as the file's size only. ReadBookFile refuses it from st_size,
  // before it allocates or reads anything.
  std::filesystem::resize_file(big, kMaxFileBytes + 1);
  auto huge = Import(big, zim_);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text(), "big.txt is larger than 512 MB");
}

TEST_F(ImportTest, FailedWriteLeavesNothing) {
  std::string src = Put("x.txt", "words");
  // Import does not create the target folder, and the caller must still be able to recognise the
  // error as a missing path.
  auto got = Import(src, dir_.File("no-such-folder"));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(ErrNotExist)) << got.error().text();
}

// A second import of a book waits for the one that holds its work file, then
// writes it itself, or keeps the archive the first put in place.
TEST_F(ImportTest, ASecondImportOfOneBookWaitsForTheFirst) {
  std::string src = Put("Field notes.md", "# Water\n\nBoil it.\n");
  auto first = Import(src, zim_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  const std::string path = first->path;
  const std::string aside = dir_.File("aside.zim");
  // Frees the archive's name but keeps a whole copy, which one pass below puts back as if another
  // import had just finished.
  ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);

  // Two ways the holder of the lock can end: without an archive, so the waiting import must write
  // one, or with one in place, so WriteLocked must return early. The archive is removed at the end
  // of each pass so the next starts without it.
  for (bool put_in_place : {false, true}) {
    SCOPED_TRACE(put_in_place ? "first put it in place" : "first failed");
    auto held = WorkLock::Acquire(Context::Background(), path + ".part");
    ASSERT_TRUE(held.ok());
    // Read before the thread starts; read later, the count could already include that thread's
    // refusal, and the wait for one more would be wrong.
    const int64_t refused = WorkLock::Refusals();
    std::atomic<bool> finished{false};
    Result<Imported> second = Error("not run");
    std::thread t([&] {
      second = Import(src, zim_);
      finished = true;
    });
    ASSERT_TRUE(brm::testutil::WaitForLockRefusals(refused + 1));
    // Means something only after the wait above, which shows that the import has already tried the
    // lock and been turned away.
    EXPECT_FALSE(finished) << "the import did not wait for the lock";
    struct stat before {};
    if (put_in_place) {
      // Copies to the work file and then renames it, the same last step as a real import, while
      // the lock is still held.
      std::filesystem::copy_file(
          aside, path + ".part",
          std::filesystem::copy_options::overwrite_existing);
      ASSERT_EQ(::rename((path + ".part").c_str(), path.c_str()), 0);
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
    } else {
      ::unlink((path + ".part").c_str());
    }
    { auto release = std::move(*held); }
    // The lock was let go in the small scope just above. Joining before that would never return,
    // since the import waits for it under a background context.
    t.join();
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(second->path, path);
    EXPECT_EQ(ListDir(zim_),
              std::vector<std::string>{
                  std::filesystem::path(path).filename().string()});
    auto a = OpenArchive(path);
    ASSERT_TRUE(a);
    EXPECT_NE(EntryText(*a, 'C', "text").find("Boil it."), std::string::npos);
    if (put_in_place) {
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      // A new write goes to a new file that is renamed over the old one, which would change the
      // inode. The same inode shows that the existing archive was kept.
      EXPECT_EQ(before.st_ino, after.st_ino) << "the archive was written again";
    }
    ::unlink(path.c_str());
  }
}

// Whatever write, sync or rename of an import fails, no torn archive is
// left under the book's name, and the error names the file.
TEST_F(ImportTest, FileFaultsLeaveNoTornArchive) {
  std::string src = Put("Knots.md", "# Knots\n\n" + std::string(40000, 'k'));
  // A run without faults supplies the path and the complete bytes that the sweep compares against.
  auto clean = Import(src, zim_);
  ASSERT_TRUE(clean.ok()) << clean.error().text();
  const std::string path = clean->path;
  const std::string whole = *ReadFile(path);
  brm::testutil::FaultSweep sweep("mybook-");
  // Removes both the archive and the work file, so a run starts from nothing. That is why the old
  // state passed to ExpectOldOrNew below is nullopt.
  sweep.Setup([&] {
    ::unlink(path.c_str());
    ::unlink((path + ".part").c_str());
  });
  sweep.Run(
      [&]() -> Result<void> {
        auto r = Import(src, zim_);
        if (!r.ok()) return r.error();
        return Ok();
      },
      [&](const Result<void>& r) {
        // A fault must reach the caller as an error, even if the archive itself turns out to be
        // whole.
        EXPECT_FALSE(r.ok());
        brm::testutil::ExpectOldOrNew(path, std::nullopt, whole);
        brm::testutil::ExpectNamesFile(r, path);
      });
}

TEST_F(ImportTest, ConcurrentImportsOfOneBookAllSucceed) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += Sprintf("Line %d of the log.\n\n", i);
  std::string src = Put("log.txt", text);
  // Sized up front and never grown, so the reference each thread keeps to its own slot stays
  // valid. No two threads write the same slot, and the results are read only after every join.
  std::vector<Result<Imported>> got(4, Error("not run"));
  std::vector<std::thread> runs;
  for (auto& g : got) runs.emplace_back([&] { g = Import(src, zim_); });
  for (auto& t : runs) t.join();
  for (const auto& g : got) {
    // An import that had to wait and then finds the archive in place counts as a success too, with
    // the same path.
    ASSERT_TRUE(g.ok()) << g.error().text();
    EXPECT_EQ(g->path, got[0]->path);
  }
  EXPECT_EQ(ListDir(zim_),
            std::vector<std::string>{
                std::filesystem::path(got[0]->path).filename().string()});
  auto a = OpenArchive(got[0]->path);
  ASSERT_TRUE(a);
  // The last line of the source is looked for, so an archive cut short would not pass.
  EXPECT_NE(EntryText(*a, 'C', "text").find("Line 19999 of the log."),
            std::string::npos);
}

// The archive layout of WriteBook, seen through the reader.
class WriteBookTest : public ::testing::Test {
 protected:
  // Writes b under a fixed name and opens the result. The checks are EXPECT because gtest's ASSERT
  // macros need a function returning void; callers test the returned pointer instead.
  std::unique_ptr<zim::Archive> Write(const Book& b) {
    path_ = dir_.File("out.zim");
    std::array<uint8_t, 16> uuid{};
    // A recognisable first byte, so a test can see that the UUID reaches the header.
    uuid[0] = 7;
    auto r = WriteBook(b, path_, "src.epub", uuid);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    EXPECT_FALSE(std::filesystem::exists(path_ + ".part"));
    return OpenArchive(path_);
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(WriteBookTest, UntitledPagesOfALongerBookArePartsOfIt) {
  Book b;
  b.title = "Manual";
  b.author = "A. Writer & Co";
  b.pages = {{"p1", "", "<p>1</p>"},
             {"p2", "Named", "<p>2</p>"},
             {"p3", "", "<p>3</p>"}};
  auto a = Write(b);
  ASSERT_TRUE(a);
  // The number is the page's place in the whole book, counting named pages too: the third page is
  // "part 3" although only two are untitled.
  EXPECT_EQ(EntryTitle(*a, 'C', "p1"), "Manual, part 1");
  EXPECT_EQ(EntryTitle(*a, 'C', "p2"), "Named");
  EXPECT_EQ(EntryTitle(*a, 'C', "p3"), "Manual, part 3");
  std::string contents = EntryText(*a, 'C', "contents");
  EXPECT_NE(contents.find("<p>A. Writer &amp; Co</p>"), std::string::npos);
  EXPECT_NE(contents.find("<li><a href=\"p1\">Manual, part 1</a></li>"
                          "<li><a href=\"p2\">Named</a></li>"
                          "<li><a href=\"p3\">Manual, part 3</a></li>"),
            std::string::npos)
      << contents;
  // The author is stored raw in the metadata but escaped as HTML on the contents page, hence the
  // two spellings of "&".
  EXPECT_EQ(EntryText(*a, 'M', "Creator"), "A. Writer & Co");
  EXPECT_EQ(a->Metadata("Description"), "Imported from src.epub");
  EXPECT_EQ(a->header().uuid[0], 7);
}

TEST_F(WriteBookTest, ABookOwnContentsPageMovesAside) {
  Book b;
  b.title = "T";
  // The generated list takes the path "contents", so the book's own page has to move. "contents-1"
  // is already in use, so it becomes "contents-2", and the link in the list must follow.
  b.pages = {{"contents", "Their contents", "<p>theirs</p>"},
             {"contents-1", "Taken", "<p>taken</p>"}};
  b.assets = {{"img/a.png", "image/png", "PNG"}};
  auto a = Write(b);
  ASSERT_TRUE(a);
  EXPECT_NE(EntryText(*a, 'C', "contents").find("<ol>"), std::string::npos);
  EXPECT_EQ(EntryTitle(*a, 'C', "contents-2"), "Their contents");
  EXPECT_NE(EntryText(*a, 'C', "contents-2").find("theirs"), std::string::npos);
  EXPECT_NE(EntryText(*a, 'C', "contents-1").find("taken"), std::string::npos);
  EXPECT_NE(EntryText(*a, 'C', "contents").find("href=\"contents-2\""),
            std::string::npos);
  EXPECT_EQ(EntryText(*a, 'C', "img/a.png"), "PNG");
  EXPECT_EQ(EntryMime(*a, 'C', "img/a.png"), "image/png");
}

TEST_F(WriteBookTest, FailedRenameLeavesThePartFile) {
  Book b;
  b.title = "T";
  b.pages = {{"p", "", "x"}};
  std::string path = dir_.File("taken.zim");
  // A directory that is not empty stands where the archive should go, so the archive is written in
  // full and only the final rename fails.
  std::filesystem::create_directories(path + "/inside");
  std::array<uint8_t, 16> uuid{};
  auto r = WriteBook(b, path, "s", uuid);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "rename " + path + ".part " + path + ": is a directory");
  // The work file is complete by then and is kept, unlike after a failed write.
  EXPECT_TRUE(std::filesystem::exists(path + ".part"));
}

TEST_F(WriteBookTest, FailedWriteRemovesThePartFile) {
  Book b;
  b.title = "T";
  b.pages = {{"same", "", "x"}};
  b.assets = {{"same", "text/plain", "y"}};  // two entries of one path
  std::array<uint8_t, 16> uuid{};
  std::string path = dir_.File("dup.zim");
  auto r = WriteBook(b, path, "s", uuid);
  EXPECT_FALSE(r.ok());
  // The duplicate path makes the write fail before any rename, and neither the archive nor its
  // ".part" may remain.
  EXPECT_TRUE(ListDir(dir_.path()).empty());
}

}  // namespace
}  // namespace brm::importer
