/*
 * Builds ZIM files with Builder, often patches single bytes or header fields in the result, and
 * checks what the archive reports. Most tests open the bytes in memory: OpenBytes expects success,
 * while TryOpen hands back the failure for inspection. Those about paths or closing go through a
 * temporary file and Open. Patches use fixed header offsets or the positions that Builder's
 * layout() gives after Build. Since entries, clusters and the checksum are read on demand, many
 * damaged archives open normally and fail only at the later call under test.
 */
#include "zim/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "zim/testing/builder.h"

namespace brm::zim {
namespace {

using testing::Builder;
using ::testing::HasSubstr;
using testing::PutU16;
using testing::PutU32;
using testing::PutU64;
using testing::Reseal;
using testing::WriteTemp;

// Gives null after recording the failure, so callers check the pointer with ASSERT_TRUE before
// they use it.
std::unique_ptr<Archive> OpenBytes(const std::string& bytes) {
  auto a = NewArchive(std::make_unique<StringReaderAt>(bytes),
                      static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
  return a.ok() ? std::move(a).value() : nullptr;
}

Result<std::unique_ptr<Archive>> TryOpen(const std::string& bytes) {
  return NewArchive(std::make_unique<StringReaderAt>(bytes),
                    static_cast<int64_t>(bytes.size()));
}

// One archive for several tests: an entry with a title, one without, a metadata entry, a redirect
// and a main page. Its checksum is the last 16 bytes, which VerifyDetectsChanges counts back from.
std::string Small() {
  return Builder()
      .Add('C', "index", "Home", "text/html", "<p>home</p>")
      .Add('C', "img.png", "", "image/png", "PNG")
      .Add('M', "Title", "", "text/plain", "A small book")
      .Redirect('C', "home", "Home again", 'C', "index")
      .MainPage('C', "index")
      .Build();
}

TEST(OpenTest, MissingFileIsNotExist) {
  auto a = Open("/nonexistent/brm/zim/file.zim");
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(Is(a.error(), ErrNotExist)) << a.error().text();
}

TEST(OpenTest, BadHeadersFailWithTheirTexts) {
  const std::string good = Small();
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // Each variant starts from a fresh copy of the good file, so its header error comes from the
  // patch alone. The numbers given to PutU16 and PutU64 are byte offsets in the header: 4 is the
  // major version, 32 the path pointer list, 40 the title list, 48 the cluster list, 56 the MIME
  // list and 72 the checksum.
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string v7 = good;
  PutU16(v7, 4, 7);
  std::string v4 = good;
  PutU16(v4, 4, 4);
  std::string past_checksum = good;
  // Size + 1 is the smallest position that must fail, because a position equal to the size is
  // accepted.
  PutU64(past_checksum, 72, good.size() + 1);
  std::string past_path = good;
  PutU64(past_path, 32, good.size() + 5);
  PutU64(past_path, 72, good.size() + 9);  // the first failing field wins
  std::string past_title = good;
  PutU64(past_title, 40, good.size() + 1);
  std::string past_cluster = good;
  // The largest value below all ones. Compared as a signed number it would be -2 and pass as less
  // than the file size, so this case needs an unsigned comparison.
  PutU64(past_cluster, 48, ~uint64_t{0} - 1);
  std::string past_mime = good;
  PutU64(past_mime, 56, good.size() + 1);
  const Case cases[] = {
      {"short", good.substr(0, 79), "zim: reading header: unexpected EOF"},
      {"empty", "", "zim: reading header: unexpected EOF"},
      {"magic", bad_magic, "zim: not a ZIM file"},
      {"v7", v7, "zim: unsupported major version 7"},
      {"v4", v4, "zim: unsupported major version 4"},
      {"checksumPos", past_checksum,
       "zim: header field checksumPos = 0x" + Sprintf("%x", good.size() + 1) +
           " points past end of file (size " + std::to_string(good.size()) +
           ")"},
      {"pathPtrPos", past_path,
       Sprintf("zim: header field pathPtrPos = %#x points past end of file "
               "(size %d)",
               good.size() + 5, good.size())},
      {"titlePtrPos", past_title,
       Sprintf("zim: header field titlePtrPos = %#x points past end of file "
               "(size %d)",
               good.size() + 1, good.size())},
      {"clusterPtrPos", past_cluster,
       Sprintf("zim: header field clusterPtrPos = 0xfffffffffffffffe points "
               "past end of file (size %d)",
               good.size())},
      {"mimeListPos", past_mime,
       Sprintf("zim: header field mimeListPos = %#x points past end of file "
               "(size %d)",
               good.size() + 1, good.size())},
  };
  for (const Case& c : cases) {
    auto a = TryOpen(c.bytes);
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error().text(), c.want) << c.name;
  }
}

// Every field lands where the layout puts it, and nothing is judged: bytes
// that are no archive still decode.
TEST(DecodeHeaderTest, ReadsEveryFieldAsStored) {
  std::string b(kHeaderSize, '\0');
  // Byte i holds i + 1, so the lowest byte of each expected value tells where its field starts.
  // The path pointer position ends in 0x21, which is 33, so it starts at offset 32. The values
  // also fix the byte order as little-endian.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i + 1);
  Result<Header> h = DecodeHeader(b);
  ASSERT_TRUE(h.ok()) << h.error().text();
  EXPECT_EQ(h->magic, 0x04030201u);
  EXPECT_EQ(h->major_version, 0x0605);
  EXPECT_EQ(h->minor_version, 0x0807);
  EXPECT_EQ(h->uuid[0], 9);
  EXPECT_EQ(h->uuid[15], 24);
  EXPECT_EQ(h->entry_count, 0x1C1B1A19u);
  EXPECT_EQ(h->cluster_count, 0x201F1E1Du);
  EXPECT_EQ(h->path_ptr_pos, 0x2827262524232221u);
  EXPECT_EQ(h->title_ptr_pos, 0x302F2E2D2C2B2A29u);
  EXPECT_EQ(h->cluster_ptr_pos, 0x3837363534333231u);
  EXPECT_EQ(h->mime_list_pos, 0x403F3E3D3C3B3A39u);
  EXPECT_EQ(h->main_page, 0x44434241u);
  EXPECT_EQ(h->layout_page, 0x48474645u);
  EXPECT_EQ(h->checksum_pos, 0x504F4E4D4C4B4A49u);

  // Input longer than the header is fine; here the whole file is passed.
  Result<Header> real = DecodeHeader(Small());
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real->magic, kMagic);
  EXPECT_EQ(real->major_version, 6);

  Result<Header> cut = DecodeHeader(b.substr(0, kHeaderSize - 1));
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(Is(cut.error(), ErrUnexpectedEOF));
}

TEST(OpenTest, FileErrorsNameThePath) {
  // Three bytes are too few for a header. Open puts the path in front of the message but must keep
  // the cause, so that Is still matches ErrUnexpectedEOF.
  std::string path = WriteTemp("short.zim", "ZIM");
  auto a = Open(path);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text(), path + ": zim: reading header: unexpected EOF");
  EXPECT_TRUE(Is(a.error(), ErrUnexpectedEOF));
}

TEST(OpenTest, PositionsAtTheEndAndNoTitleListOpen) {
  std::string b = Small();
  // checksumPos equal to the file size passes the check.
  PutU64(b, 72, b.size());
  EXPECT_TRUE(TryOpen(b).ok());
  std::string no_titles = Small();
  // All ones stands for no title list and is exempt from the range check that rejects size + 1 in
  // BadHeadersFailWithTheirTexts.
  PutU64(no_titles, 40, ~uint64_t{0});
  EXPECT_TRUE(TryOpen(no_titles).ok());
}

TEST(OpenTest, MimeListWindow) {
  // Long MIME types past 64 KiB with a gap over 1 MiB: the window is only
  // 64 KiB and the list ends outside it.
  Builder big;
  // Each type takes 255 bytes plus its number and a NUL, so the 300 types fill 77,590 bytes and
  // run past the 65,536 of a 64 KiB window.
  for (int i = 0; i < 300; ++i)
    big.Mime("type/" + std::string(250, 'a' + i % 26) + std::to_string(i));
  big.Add('C', "a", "", "text/html", "x").MimePadding(1100 * 1024);
  auto a = TryOpen(big.Build());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().text(), "zim: unterminated MIME list");

  // The same list with the gap under 1 MiB is read whole.
  Builder near;
  for (int i = 0; i < 300; ++i)
    near.Mime("type/" + std::string(250, 'a' + i % 26) + std::to_string(i));
  near.Add('C', "a", "", "text/html", "x").MimePadding(10);
  auto ok = TryOpen(near.Build());
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  // The 300 types added by hand come first, and text/html from Add follows them as number 301.
  EXPECT_EQ((*ok)->mimes().size(), 301u);
  EXPECT_EQ((*ok)->mimes().back(), "text/html");

  // No terminating empty string before the path pointer list.
  std::string b = Builder().Add('C', "a", "", "text/html", "x").Build();
  // The list starts right after the 80-byte header. "text/html" takes offsets 80 to 88 and its own
  // NUL 89, so offset 90 is the empty string that ends the list.
  b[80 + std::string("text/html").size() + 1] = 'z';  // the final NUL
  auto bad = TryOpen(b);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "zim: unterminated MIME list");
}

TEST(ArchiveTest, FindResolveContent) {
  auto a = OpenBytes(Small());
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->NewNamespaces());
  EXPECT_EQ(a->ContentNamespace(), 'C');
  auto e = a->Find('C', "index");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->title, "Home");
  EXPECT_EQ(e->mime, "text/html");
  auto img = a->Find('C', "img.png");
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->title, "img.png");  // empty stored title gives the path
  EXPECT_EQ(a->Content(*img)->str(), "PNG");

  auto r = a->Find('C', "home");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->redirect);
  // A redirect has no content of its own, hence no MIME type.
  EXPECT_EQ(r->mime, "");
  auto target = a->Resolve(*r);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->path, "index");
  EXPECT_EQ(target->index, e->index);
  // Content resolves the redirect itself; callers need not call Resolve first.
  EXPECT_EQ(a->Content(*r)->str(), "<p>home</p>");

  // Near misses for the binary search: a path that differs in its last letter, one that extends a
  // real path, a real path in the wrong namespace, a namespace with no such entry, and an empty
  // path, which sorts before the others in its namespace.
  for (auto [ns, path] : {std::pair{'C', "indey"},
                          {'C', "indexx"},
                          {'A', "index"},
                          {'Z', "x"},
                          {'C', ""}}) {
    auto miss = a->Find(ns, path);
    ASSERT_FALSE(miss.ok()) << ns << "/" << path;
    EXPECT_TRUE(Is(miss.error(), ErrEntryNotFound));
    EXPECT_EQ(miss.error().text(), "zim: entry not found");
  }
  // Entry numbers start at 0, so the count itself is the first number out of range.
  auto past = a->EntryAt(a->header().entry_count);
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(Is(past.error(), ErrEntryNotFound));

  EXPECT_EQ(a->Metadata("Title"), "A small book");
  EXPECT_EQ(a->Metadata("Language"), "");
  EXPECT_EQ(a->MainPage()->path, "index");
  EXPECT_TRUE(a->Verify().ok());
}

TEST(ArchiveTest, FindEveryEntryOfALargerArchive) {
  Builder b;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    // 7919 and 1000 share no factor, so the 300 names are distinct and come in scrambled order:
    // page0, page919, page838 and so on. Distinct names are what let the loop below expect a miss
    // when it looks for a path in the other namespace.
    std::string p = "page" + std::to_string(i * 7919 % 1000);
    paths.push_back(p);
    b.Add(i % 3 == 0 ? 'A' : 'C', p, "", "text/html", "body " + p);
  }
  auto a = OpenBytes(b.Build());
  ASSERT_TRUE(a);
  for (int i = 0; i < 300; ++i) {
    char ns = i % 3 == 0 ? 'A' : 'C';
    auto e = a->Find(ns, paths[i]);
    ASSERT_TRUE(e.ok()) << paths[i];
    EXPECT_EQ(a->Content(*e)->str(), "body " + paths[i]);
    EXPECT_FALSE(a->Find(ns == 'A' ? 'C' : 'A', paths[i]).ok());
  }
}

// Where char is signed, 0xE9 is -23 and would compare below 'C', but as a byte it is 233 and sorts
// after it. Find must use the byte order of the file, or its binary search turns the wrong way.
TEST(ArchiveTest, NamespaceBytesCompareUnsigned) {
  auto a = OpenBytes(Builder()
                         .Add('C', "x", "", "text/html", "c")
                         .Add('\xE9', "x", "", "text/html", "high")
                         .Build());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Content(*a->Find('\xE9', "x"))->str(), "high");
  EXPECT_EQ(a->Content(*a->Find('C', "x"))->str(), "c");
}

TEST(ArchiveTest, LongEntriesNeedLargerReads) {
  std::string long_title(3000, 't');
  std::string params(200, 'p');
  Builder b;
  b.Add('C', "long", long_title, "text/html", "L", params)
      .Add('C', std::string(9000, 'q'), "", "text/html", "Q");
  std::string bytes = b.Build();
  auto a = OpenBytes(bytes);
  ASSERT_TRUE(a);
  auto e = a->Find('C', "long");
  ASSERT_TRUE(e.ok()) << e.error().text();
  EXPECT_EQ(e->title, long_title);
  EXPECT_EQ(a->Content(*e)->str(), "L");
  // The whole 9000-byte path has to be read before it can compare equal, and as the stored title
  // is empty it also serves as the title.
  auto q = a->Find('C', std::string(9000, 'q'));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->title, std::string(9000, 'q'));
}

TEST(ArchiveTest, TruncatedEntries) {
  // An entry cut off by the end of the file.
  Builder b;
  b.Add('C', "a", "", "text/html", "x");
  std::string bytes = b.Build();
  uint64_t dirent = b.layout().dirents[0];
  std::string cut = bytes.substr(0, dirent + 18);  // inside the path's bytes
  PutU64(cut, 48, 80);                             // keep header checks happy
  PutU64(cut, 72, 80);
  auto a = OpenBytes(cut);
  ASSERT_TRUE(a);
  auto e = a->EntryAt(0);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "zim: truncated directory entry");

  // An entry without a NUL within 2 MiB.
  std::string endless(3 * 1024 * 1024, 'z');
  Builder big;
  big.Add('C', endless, "", "text/html", "x");
  // Opening succeeds because it reads no directory entries. The path of 3 MiB passes the 2 MiB
  // limit only when EntryAt looks for its end.
  auto ba = OpenBytes(big.Build());
  ASSERT_TRUE(ba);
  auto be = ba->EntryAt(0);
  ASSERT_FALSE(be.ok());
  EXPECT_EQ(be.error().text(), "zim: truncated directory entry");

  // A pointer past the file gives the read failure.
  std::string bad_ptr = bytes;
  // Overwrites the first slot of the path pointer list, which is entry 0's position. Opening
  // doesn't look at it, and EntryAt must pass on the read failure instead of calling the entry
  // truncated.
  PutU64(bad_ptr, b.layout().path_ptr_pos, bytes.size() + 100);
  auto pa = OpenBytes(bad_ptr);
  ASSERT_TRUE(pa);
  auto pe = pa->EntryAt(0);
  ASSERT_FALSE(pe.ok());
  EXPECT_TRUE(Is(pe.error(), ErrUnexpectedEOF));
}

TEST(ArchiveTest, MimeIndexOutOfRange) {
  Builder b;
  b.Add('C', "a", "", "text/html", "x");
  std::string bytes = b.Build();
  // A directory entry begins with its 16-bit MIME index. The list here holds one type, so 0 is the
  // only valid index.
  PutU16(bytes, b.layout().dirents[0], 7);
  auto a = OpenBytes(bytes);
  ASSERT_TRUE(a);
  auto e = a->EntryAt(0);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "zim: MIME index 7 out of range");
}

TEST(ArchiveTest, RedirectChains) {
  // A chain of 50 redirects resolves; 51 is one too many.
  Builder b;
  b.Add('C', "z-target", "", "text/html", "end");
  for (int i = 0; i < 51; ++i) {
    char next[16], self[16];
    // Two digits with a leading zero make the names sort in number order, so r00 to r50 become
    // entries 0 to 50. The self-redirect below depends on that to be entry 51.
    snprintf(self, sizeof self, "r%02d", i);
    snprintf(next, sizeof next, "r%02d", i + 1);
    if (i == 50) {
      b.Redirect('C', self, "", 'C', "z-target");
    } else {
      b.Redirect('C', self, "", 'C', next);
    }
  }
  // RedirectTo takes a target number instead of a path, which allows an entry to point at itself.
  b.RedirectTo('C', "self", 51);  // entries sort r00..r50, self, z-target
  auto a = OpenBytes(b.Build());
  ASSERT_TRUE(a);
  auto r01 = a->Find('C', "r01");  // 50 hops to the target
  ASSERT_TRUE(r01.ok());
  auto end = a->Resolve(*r01);
  ASSERT_TRUE(end.ok()) << end.error().text();
  EXPECT_EQ(end->path, "z-target");
  auto r00 = a->Find('C', "r00");  // 51 hops
  auto loop = a->Resolve(*r00);
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().text(), "zim: redirect loop");
  auto self = a->Find('C', "self");
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->redirect_index, self->index);
  // Content reports the loop from its own resolving step, so a cycle ends in an error instead of
  // running forever.
  auto self_loop = a->Content(*self);
  ASSERT_FALSE(self_loop.ok());
  EXPECT_EQ(self_loop.error().text(), "zim: redirect loop");
}

TEST(ArchiveTest, EntriesWithoutContent) {
  auto a = OpenBytes(Builder()
                         .Add('C', "a", "", "text/html", "x")
                         .Special('C', "gone", 0xFFFD)
                         .Special('C', "link", 0xFFFE)
                         .RedirectTo('C', "to-gone", 1)
                         .Build());
  ASSERT_TRUE(a);
  // These entries can still be found by path; only asking for their content fails. Entries sort as
  // a, gone, link, to-gone, so the redirect to number 1 reaches "gone" and must fail the same way
  // after resolving.
  for (const char* path : {"gone", "link", "to-gone"}) {
    auto e = a->Find('C', path);
    ASSERT_TRUE(e.ok()) << path;
    auto c = a->Content(*e);
    ASSERT_FALSE(c.ok()) << path;
    EXPECT_TRUE(Is(c.error(), ErrEntryNotFound)) << path;
  }
}

TEST(ArchiveTest, MainPage) {
  auto none = OpenBytes(Builder().Add('C', "a", "", "text/html", "x").Build());
  ASSERT_TRUE(none);
  auto m = none->MainPage();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(Is(m.error(), ErrEntryNotFound));

  // The header names no main page here, so MainPage falls back to the entry W/mainPage.
  auto well_known = OpenBytes(Builder()
                                  .Add('C', "start", "", "text/html", "x")
                                  .Redirect('W', "mainPage", "", 'C', "start")
                                  .Build());
  ASSERT_TRUE(well_known);
  EXPECT_EQ(well_known->MainPage()->path, "start");

  auto through_redirect =
      OpenBytes(Builder()
                    .Add('C', "start", "", "text/html", "x")
                    .Redirect('C', "alias", "", 'C', "start")
                    .MainPage('C', "alias")
                    .Build());
  ASSERT_TRUE(through_redirect);
  EXPECT_EQ(through_redirect->MainPage()->path, "start");

  // Number 9 doesn't exist in this archive. Opening accepts it, and MainPage fails as if there
  // were no main page.
  auto bad = OpenBytes(
      Builder().Add('C', "a", "", "text/html", "x").MainPageIndex(9).Build());
  ASSERT_TRUE(bad);
  EXPECT_TRUE(Is(bad->MainPage().error(), ErrEntryNotFound));
}

TEST(ArchiveTest, OldSchemeVersion5WithXz) {
  // The layout of archives made before the new namespace scheme.
  std::string bytes =
      Builder()
          .Version(5, 0)
          .ClusterInfo(4)
          .Add('A', "Main_Page", "Main Page", "text/html", "<h1>Welcome</h1>")
          .Add('A', "Water", "Water", "text/html", "<p>boil</p>")
          .Add('I', "logo.png", "", "image/png", "PNG")
          .Add('M', "Title", "", "text/plain", "Old book")
          .Redirect('A', "H2O", "H2O", 'A', "Water")
          .Redirect('A', "Home", "", 'A', "Main_Page")
          .MainPage('A', "Main_Page")
          .Build();
  auto a = OpenBytes(bytes);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->NewNamespaces());
  EXPECT_EQ(a->ContentNamespace(), 'A');
  EXPECT_EQ(a->header().major_version, 5);
  EXPECT_EQ(a->Content(*a->Find('A', "H2O"))->str(), "<p>boil</p>");
  EXPECT_EQ(a->Content(*a->Find('I', "logo.png"))->str(), "PNG");
  EXPECT_EQ(a->MainPage()->path, "Main_Page");
  EXPECT_EQ(a->Metadata("Title"), "Old book");
  EXPECT_TRUE(a->Verify().ok());
  // The lower-case query finds both titles through its upper-case variant "H".
  auto s = a->SuggestTitles("h", 10);
  ASSERT_FALSE(s.error);
  ASSERT_EQ(s.matches.size(), 2u);
  // A match found through a redirect keeps the redirect's title but carries the entry it leads to.
  // The second match has no stored title, so its path "Home" is used.
  EXPECT_EQ(s.matches[0].title, "H2O");
  EXPECT_EQ(s.matches[0].entry.path, "Water");
  EXPECT_EQ(s.matches[1].title, "Home");
  EXPECT_EQ(s.matches[1].entry.path, "Main_Page");

  // 6.0 is old-scheme too.
  std::string v60 = bytes;
  PutU16(v60, 4, 6);
  EXPECT_FALSE(OpenBytes(v60)->NewNamespaces());
  // Version 6.3 selects 'C' although the entries still sit under 'A': the version alone decides.
  // The patched header no longer fits the checksum, which opening doesn't compare.
  std::string v63 = bytes;
  PutU16(v63, 4, 6);
  PutU16(v63, 6, 3);
  EXPECT_EQ(OpenBytes(v63)->ContentNamespace(), 'C');
}

TEST(ArchiveTest, VerifyDetectsChanges) {
  std::string bytes = Small();
  uint64_t checksum_pos = bytes.size() - 16;
  std::string changed = bytes;
  // Changes the last byte that the checksum covers, so a digest that stopped one byte early would
  // miss it.
  changed[checksum_pos - 1] ^= 1;
  auto a = OpenBytes(changed);
  ASSERT_TRUE(a);
  auto v = a->Verify();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().text(), "zim: checksum mismatch");

  std::string wrong_sum = bytes;
  // Changes only the last byte of the stored sum, so the comparison has to reach all 16 bytes.
  wrong_sum.back() ^= 0x80;
  EXPECT_EQ(OpenBytes(wrong_sum)->Verify().error().text(),
            "zim: checksum mismatch");

  // Leaves 8 of the 16 checksum bytes. The checksum position is still inside the file, so opening
  // succeeds, and Verify must report a failed read, not a mismatch.
  std::string no_sum = bytes.substr(0, checksum_pos + 8);
  auto ns = OpenBytes(no_sum);
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->Verify().error().text(),
            "zim: reading checksum: unexpected EOF");
}

TEST(ArchiveTest, ContentOutlivesCacheAndClose) {
  Builder b;
  for (int i = 0; i < 40; ++i) {
    // One cluster per entry gives 40 clusters, far more than the 16 that the cache keeps.
    b.NewCluster().Add('C', "p" + std::to_string(100 + i), "", "text/html",
                       std::string(1000, static_cast<char>('a' + i % 26)));
  }
  std::string path = WriteTemp("outlive.zim", b.Build());
  auto a = Open(path);
  ASSERT_TRUE(a.ok());
  Bytes first = *(*a)->Content(*(*a)->Find('C', "p100"));
  // Push the first cluster out of the cache, then close the archive.
  for (int i = 1; i < 40; ++i) {
    ASSERT_TRUE(
        (*a)->Content(*(*a)->Find('C', "p" + std::to_string(100 + i))).ok());
  }
  EXPECT_TRUE((*a)->Close().ok());
  // With the archive and its cache destroyed, only first still holds the cluster; the comparison
  // below reads through that reference.
  a->reset();
  EXPECT_EQ(first.view(), std::string(1000, 'a'));
}

}  // namespace
}  // namespace brm::zim
