/*
 * Builds archives from small item lists and checks them in two ways: through the zim reader, and
 * by reading raw bytes at the positions the header gives. Most tests stay in memory and follow one
 * path: helpers make the items, MustBuild builds the bytes, ReadBack opens them, and the test
 * inspects the header, entries and contents. Others check the exact error text of refused input,
 * or call Write and look at the file system. One test changes a process-wide OpenSSL setting and
 * has to put it back.
 */
#include "zim/zimwriter/writer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/files.h"
#include "zim/archive.h"
#include "zim/testing/builder.h"

namespace brm::zimwriter {
namespace {

using zim::Archive;
using zim::Entry;

// Records a failure and returns null if the reader refuses the bytes, so callers check the pointer
// with ASSERT_TRUE before using it.
std::unique_ptr<Archive> ReadBack(const std::string& bytes) {
  auto a = zim::NewArchive(std::make_unique<StringReaderAt>(bytes),
                           static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
  return a.ok() ? std::move(a).value() : nullptr;
}

// A failed build is recorded here and gives an empty string.
std::string MustBuild(const std::vector<Item>& items, const Options& o = {}) {
  auto b = Build(items, o);
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error().text());
  return b.ok() ? *b : std::string();
}

// The namespace is fixed to 'C'; tests that need another one change ns on the returned item.
Item Page(std::string path, std::string title, std::string content,
          std::string mime = "text/html") {
  Item it;
  it.ns = 'C';
  it.path = std::move(path);
  it.title = std::move(title);
  it.mime = std::move(mime);
  it.content = std::move(content);
  return it;
}

// With to_ns left at 0, the target is looked up in the redirect's own namespace.
Item Redirect(char ns, std::string path, std::string to, char to_ns = 0) {
  Item it;
  it.ns = ns;
  it.path = std::move(path);
  it.redirect_to = std::move(to);
  it.redirect_ns = to_ns;
  return it;
}

uint32_t LoadU32At(const std::string& b, uint64_t at) {
  return LoadU32(b.data() + at);
}

// Decodes the listing's content into entry numbers, four bytes each, in their stored order.
std::vector<uint32_t> Listing(const Archive& a) {
  auto e = a.Find('X', "listing/titleOrdered/v1");
  EXPECT_TRUE(e.ok());
  if (!e.ok()) return {};
  auto c = a.Content(*e);
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 4 <= c->size(); i += 4) {
    out.push_back(LoadU32(c->data() + i));
  }
  return out;
}

// Even an empty list gives one entry, the added listing, and so one cluster and one MIME type. The
// listing itself is empty, as there are no articles to name.
TEST(WriterTest, EmptyListWithDefaults) {
  std::string b = MustBuild({});
  auto a = ReadBack(b);
  ASSERT_TRUE(a);
  const zim::Header& h = a->header();
  EXPECT_EQ(h.major_version, 6);
  EXPECT_EQ(h.minor_version, 1);
  EXPECT_EQ(h.entry_count, 1u);
  EXPECT_EQ(h.cluster_count, 1u);
  EXPECT_EQ(h.main_page, 0xFFFFFFFFu);
  EXPECT_EQ(h.layout_page, 0xFFFFFFFFu);
  EXPECT_EQ(h.mime_list_pos, 80u);
  EXPECT_EQ(std::string(h.uuid.begin(), h.uuid.end()), "0123456789abcdef");
  EXPECT_EQ(a->mimes(),
            std::vector<std::string>{"application/octet-stream+zimlisting"});
  auto listing = a->Find('X', "listing/titleOrdered/v1");
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(a->Content(*listing)->empty());
  // The one cluster is Zstandard and holds one empty blob.
  uint64_t cluster = LoadU64(b.data() + h.cluster_ptr_pos);
  // The first byte of a cluster is its compression code and stays uncompressed, so it can be read
  // directly.
  EXPECT_EQ(b[cluster], 5);
  EXPECT_EQ(h.checksum_pos, b.size() - 16);
  // The checksum is the MD5 of everything before the last 16 bytes.
  EXPECT_EQ(b.substr(b.size() - 16),
            zim::testing::Md5(b.substr(0, b.size() - 16)));
  EXPECT_TRUE(a->Verify().ok());
}

// The items are given out of order to show that numbering follows the paths. With the listing
// there are four entries: a, b, c and X/listing/titleOrdered/v1.
TEST(WriterTest, LayoutFollowsTheSectionOrder) {
  Options o;
  o.main_page = "b";
  // Sixteen different bytes, 0xA0 to 0xAF, would reveal a shifted or reversed copy.
  for (int i = 0; i < 16; ++i) o.uuid[i] = static_cast<uint8_t>(0xA0 + i);
  std::string b = MustBuild(
      {Page("b", "Bee", "bb"), Page("a", "", "aa"), Redirect('C', "c", "a")},
      o);
  auto a = ReadBack(b);
  ASSERT_TRUE(a);
  const zim::Header& h = a->header();
  EXPECT_EQ(h.uuid[0], 0xA0);
  EXPECT_EQ(h.uuid[15], 0xAF);
  // MIME list at 80, then the path pointers, then the title pointers.
  EXPECT_EQ(h.path_ptr_pos,
            80u + sizeof("text/html\0application/octet-stream+zimlisting\0"));
  // The literal's own terminator, counted by sizeof above, stands for the NUL that closes the MIME
  // list. That list takes 47 bytes, so path pointers start at 127, title pointers 4 * 8 bytes
  // later at 159, and directory entries 4 * 4 bytes later at 175.
  EXPECT_EQ(h.title_ptr_pos, h.path_ptr_pos + 8 * h.entry_count);
  // Directory entries follow the title pointers; the first lies right after.
  EXPECT_EQ(LoadU64(b.data() + h.path_ptr_pos),
            h.title_ptr_pos + 4 * h.entry_count);
  // The clusters follow their pointer list.
  EXPECT_EQ(LoadU64(b.data() + h.cluster_ptr_pos),
            h.cluster_ptr_pos + 8 * h.cluster_count);
  EXPECT_EQ(a->MainPage()->path, "b");
  // "c" redirects to "a", so reading its content gives that of "a".
  EXPECT_EQ(a->Content(*a->Find('C', "c"))->str(), "aa");
}

TEST(WriterTest, ClusterPacking) {
  const size_t K = 1024;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    int64_t cluster_size;
    std::vector<uint32_t> want;  // cluster number of each content, path order
  };
  // Sizes are in path order and a cluster_size of 0 means 1 MiB. Two contents of 512 KiB fill a
  // cluster exactly and stay together, as only going past the limit opens a new one; the single
  // byte after them does. A content over the limit still joins a cluster that holds only empty
  // blobs.
  const Case cases[] = {
      {"three of 600 KiB", {600 * K, 600 * K, 600 * K}, 0, {0, 1, 2}},
      {"three of 400 KiB", {400 * K, 400 * K, 400 * K}, 0, {0, 0, 1}},
      {"exactly 1 MiB", {512 * K, 512 * K, 1}, 0, {0, 0, 1}},
      {"3 MiB alone", {10, 3 * 1024 * K, 10}, 0, {0, 1, 2}},
      // Even an empty content does not join a cluster already over the limit.
      {"empties around a big one", {0, 0, 2 * 1024 * K, 0}, 0, {0, 0, 0, 1}},
      {"small limit", {3, 3, 3}, 6, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // The names p0, p1 and so on sort in the order of sizes as long as there are at most ten.
      items.push_back(Page("p" + std::to_string(i), "",
                           std::string(c.sizes[i], static_cast<char>('a' + i)),
                           "application/octet-stream"));
    }
    Options o;
    o.cluster_size = c.cluster_size;
    // Leaves only the contents under test in the archive.
    o.no_front_listing = true;
    auto a = ReadBack(MustBuild(items, o));
    ASSERT_TRUE(a) << c.name;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      auto e = a->Find('C', "p" + std::to_string(i));
      ASSERT_TRUE(e.ok()) << c.name;
      EXPECT_EQ(e->cluster, c.want[i]) << c.name << " item " << i;
      EXPECT_EQ(a->Content(*e)->size(), c.sizes[i]) << c.name;
    }
  }
}

TEST(WriterTest, CompressionsReadBack) {
  for (uint8_t code : {0, 1, 4, 5}) {
    Options o;
    o.compression = code;
    // The limit of 100 gives three clusters. The 90 bytes of "a" take the first, and the 90 of "b"
    // with the empty "c" the second. The listing's three article numbers, 12 bytes, would bring
    // that to 102, so they open the third.
    o.cluster_size = 100;
    std::string b =
        MustBuild({Page("a", "A", std::string(90, 'a')),
                   Page("b", "B", std::string(90, 'b')), Page("c", "C", "")},
                  o);
    auto a = ReadBack(b);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header().cluster_count, 3u) << int(code);  // a | b,c,listing
    for (uint32_t c = 0; c < a->header().cluster_count; ++c) {
      uint64_t at = LoadU64(b.data() + a->header().cluster_ptr_pos + 8 * c);
      // Code 0 asks for the default, which is stored as 5.
      EXPECT_EQ(b[at], code == 0 ? 5 : code) << int(code);
    }
    EXPECT_EQ(a->Content(*a->Find('C', "b"))->str(), std::string(90, 'b'));
    EXPECT_TRUE(a->Content(*a->Find('C', "c"))->empty());
    EXPECT_TRUE(a->Verify().ok());
  }
}

TEST(WriterTest, Redirects) {
  // Crosses namespaces, from W/mainPage to C/index, so the target's namespace has to be given.
  Item main = Redirect('W', "mainPage", "index", 'C');
  std::string b = MustBuild({Page("index", "Home", "<p>home</p>"),
                             Redirect('C', "home", "index"), main,
                             Redirect('C', "hop", "home")});
  auto a = ReadBack(b);
  ASSERT_TRUE(a);
  // "hop" points at "home", itself a redirect, so Resolve has to take two steps to reach "index".
  for (auto [ns, path] :
       {std::pair{'C', "home"}, {'W', "mainPage"}, {'C', "hop"}}) {
    auto e = a->Find(ns, path);
    ASSERT_TRUE(e.ok()) << path;
    EXPECT_TRUE(e->redirect) << path;
    EXPECT_EQ(a->Resolve(*e)->path, "index") << path;
  }
  // No header main page: the well-known entry answers.
  EXPECT_EQ(a->header().main_page, 0xFFFFFFFFu);
  EXPECT_EQ(a->MainPage()->path, "index");
}

TEST(WriterTest, MissingRedirectTargetWritesNothing) {
  std::string path = zim::testing::WriteTemp("redirect-missing.zim", "");
  // WriteTemp is used only to get a usable path. Its file is removed first, so that finding one
  // after the failed Write would prove that Write made it.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto w = Write(path, {Page("a", "", "x"), Redirect('C', "b", "nowhere")}, {});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), "zimwriter: redirect target missing: nowhere");
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  // The target is looked up in the redirect's own namespace by default.
  auto other_ns = Build({Page("a", "", "x"), Redirect('M', "b", "a")}, {});
  ASSERT_FALSE(other_ns.ok());
  EXPECT_EQ(other_ns.error().text(), "zimwriter: redirect target missing: a");
}

TEST(WriterTest, RefusesWhatWouldBreakTheArchive) {
  Item no_mime = Page("a", "", "x", "");
  // The explicit length keeps the bytes after the NUL, where a plain literal would end.
  Item nul_path = Page(std::string("a\0b", 3), "", "x");
  Item nul_mime = Page("c", "", "x", std::string("text/html\0x", 11));
  struct Case {
    const char* name;
    std::vector<Item> items;
    uint8_t compression;
    std::string want;
  };
  // Each case breaks one rule and expects the exact message. In the duplicate cases the equal
  // paths are not next to each other or differ in kind, which shows that neither input order nor
  // being a redirect matters. In the NUL cases the path appears quoted.
  const Case cases[] = {
      {"empty MIME", {no_mime}, 0, "zimwriter: C/a has no MIME type"},
      {"compression 2",
       {Page("a", "", "x")},
       2,
       "zimwriter: unsupported compression 2"},
      {"compression 3",
       {Page("a", "", "x")},
       3,
       "zimwriter: unsupported compression 3"},
      {"compression 6",
       {Page("a", "", "x")},
       6,
       "zimwriter: unsupported compression 6"},
      {"duplicate",
       {Page("a", "", "x"), Page("b", "", "y"), Page("a", "", "z")},
       0,
       "zimwriter: duplicate entry C/a"},
      {"duplicate redirect",
       {Page("a", "", "x"), Redirect('C', "a", "a")},
       0,
       "zimwriter: duplicate entry C/a"},
      {"NUL in path",
       {nul_path},
       0,
       "zimwriter: C/\"a\\x00b\": NUL byte in path, title or MIME type"},
      {"NUL in MIME",
       {nul_mime},
       0,
       "zimwriter: C/\"c\": NUL byte in path, title or MIME type"},
  };
  for (const Case& c : cases) {
    Options o;
    o.compression = c.compression;
    auto b = Build(c.items, o);
    // c.name tells which row of the table failed.
    ASSERT_FALSE(b.ok()) << c.name;
    EXPECT_EQ(b.error().text(), c.want) << c.name;
  }
  // A redirect needs no MIME type.
  EXPECT_TRUE(Build({Page("a", "", "x"), Redirect('C', "b", "a")}, {}).ok());
}

TEST(WriterTest, ChecksumThatCannotBeMadeFailsTheWrite) {
  // Asking OpenSSL for FIPS-only algorithms takes MD5 away, as a FIPS-mode
  // system does; the archive must not go out without its checksum.
  ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
  auto b = Build({Page("a", "", "x")}, {});
  // Restored before the first assertion on the result: a failing ASSERT leaves the test at once,
  // and later tests in this process would then have no MD5.
  EVP_set_default_properties(nullptr, "");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "zimwriter: cannot compute the MD5 checksum");
  // The same build succeeds again, so the failure came from the missing digest and not from the
  // item.
  EXPECT_TRUE(Build({Page("a", "", "x")}, {}).ok());
}

TEST(WriterTest, OldNamespacesAndNoTitleIndex) {
  Options old;
  old.old_namespaces = true;
  old.main_page = "Main";
  Item main = Page("Main", "Main page", "<p>m</p>");
  // With old namespaces the main page is looked up in 'A', so an item left in 'C' would not be
  // found.
  main.ns = 'A';
  auto a = ReadBack(MustBuild({main}, old));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header().minor_version, 0);
  EXPECT_EQ(a->ContentNamespace(), 'A');
  EXPECT_EQ(a->header().entry_count, 1u);  // no listing
  EXPECT_FALSE(a->Find('X', "listing/titleOrdered/v1").ok());
  EXPECT_EQ(a->MainPage()->path, "Main");
  // "main" matches the title "Main page" despite the capital, in an archive that has no listing.
  EXPECT_EQ(a->SuggestTitles("main", 5).matches.size(), 1u);

  Options nt;
  nt.no_title_index = true;
  std::string b = MustBuild({Page("a", "A", "x"), Page("b", "B", "y")}, nt);
  auto t = ReadBack(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header().minor_version, 3);
  // All bits set in the position means that there is no title pointer list.
  EXPECT_EQ(t->header().title_ptr_pos, ~uint64_t{0});
  // Entries follow the path pointers directly.
  EXPECT_EQ(LoadU64(b.data() + t->header().path_ptr_pos),
            t->header().path_ptr_pos + 8 * t->header().entry_count);
  // Suggestions still work through the listing.
  EXPECT_EQ(t->SuggestTitles("b", 5).matches.size(), 1u);
}

TEST(WriterTest, ListingAndTitleOrder) {
  // These items must stay out of the listing, each for its own reason: an image type, an HTML type
  // with a parameter, plain-text metadata, and an HTML page outside the content namespace. The
  // redirect "fruit" added below is a fifth.
  Item image = Page("img.png", "Apple picture", "PNG", "image/png");
  Item charset = Page("cs", "Apple cider", "x", "text/html; charset=utf-8");
  Item meta = Page("Title", "", "Fruit", "text/plain");
  meta.ns = 'M';
  Item other_ns = Page("z", "Apple core", "x");
  other_ns.ns = 'D';
  std::string b =
      MustBuild({Page("pear", "Pear", "p"), Page("b2", "Same", "s2"),
                 Page("b1", "Same", "s1"), Page("apple", "", "a"), image,
                 charset, meta, other_ns, Redirect('C', "fruit", "pear")});
  auto a = ReadBack(b);
  ASSERT_TRUE(a);
  std::vector<std::string> listed;
  // In path order "apple" is 0, "b1" 1, "b2" 2 and "pear" 6, so the listing holds 6, 1, 2, 0.
  // Capitals sort before small letters, which puts "apple" after "Same".
  for (uint32_t i : Listing(*a)) listed.push_back(a->EntryAt(i)->path);
  // Untitled "apple" sorts by its path; equal titles keep path order.
  EXPECT_EQ(listed, (std::vector<std::string>{"pear", "b1", "b2", "apple"}));
  // Title pointer list: by namespace, then title, then path order.
  std::vector<std::string> titles;
  // The title pointer list covers all ten entries, including the redirect, the metadata and the
  // listing itself, unlike the listing's content.
  for (uint32_t i = 0; i < a->header().entry_count; ++i) {
    uint32_t n = LoadU32At(b, a->header().title_ptr_pos + 4 * i);
    auto e = a->EntryAt(n);
    titles.push_back(std::string(1, e->ns) + "/" + e->title + "@" + e->path);
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{
                "C/Apple cider@cs", "C/Apple picture@img.png", "C/Pear@pear",
                "C/Same@b1", "C/Same@b2", "C/apple@apple", "C/fruit@fruit",
                "D/Apple core@z", "M/Title@Title",
                "X/listing/titleOrdered/v1@listing/titleOrdered/v1"}));
}

TEST(WriterTest, CallerListingIsFilledNotDuplicated) {
  Item listing;
  listing.ns = 'X';
  listing.path = "listing/titleOrdered/v1";
  listing.mime = "application/octet-stream+zimlisting";
  // Must not survive into the archive: the writer puts its own numbers in place of this content.
  listing.content = "stale bytes";
  std::vector<Item> items = {Page("a", "A", "x"), listing};
  Options o;
  auto a = ReadBack(MustBuild(items, o));
  ASSERT_TRUE(a);
  // The page and the caller's listing; a second listing would make it 3, or fail as a duplicate.
  EXPECT_EQ(a->header().entry_count, 2u);
  // "a" is entry 0, because 'C' sorts before 'X'.
  EXPECT_EQ(Listing(*a), std::vector<uint32_t>{0});
  EXPECT_EQ(items[1].content, "stale bytes");  // the caller's list is intact
}

// The build still succeeds and the header holds the value for no main page.
TEST(WriterTest, MainPageNamingNoItemIsNone) {
  Options o;
  o.main_page = "missing";
  auto a = ReadBack(MustBuild({Page("a", "", "x")}, o));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header().main_page, 0xFFFFFFFFu);
}

TEST(WriterTest, WriteCreatesAReadableFile) {
  // Starting from an existing file shows that Write replaces its contents.
  std::string path = zim::testing::WriteTemp("written.zim", "old contents");
  ::umask(022);
  ASSERT_TRUE(Write(path, {Page("index", "Home", "<p>hi</p>")}, {}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  auto a = zim::Open(path);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE((*a)->Verify().ok());
  EXPECT_EQ((*a)->Content(*(*a)->Find('C', "index"))->str(), "<p>hi</p>");
  ::unlink(path.c_str());

  // A path where no file existed before, so the mode checked below is the one Write gives a new
  // file. The umask of 022 set above takes nothing away from 0644.
  std::string fresh = path + ".fresh";
  ASSERT_TRUE(Write(fresh, {}, {}).ok());
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::unlink(fresh.c_str());

  // The folder does not exist, so creating the part file fails, and the error can still be
  // recognised as ErrNotExist.
  auto bad = Write("/nonexistent/dir/x.zim", {}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrNotExist));
}

}  // namespace
}  // namespace brm::zimwriter
