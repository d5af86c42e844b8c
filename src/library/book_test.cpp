/*
 * Pins the text rules behind a book's web address: path escaping, the id taken from a file name,
 * and the two URL layouts. The first two tests run tables through free functions. The last writes
 * real archives into a temporary folder, because the layout depends on the namespace scheme of the
 * book's archive.
 */
#include "library/book.h"

#include <gtest/gtest.h>

#include "index/testing/archives.h"

namespace brm::library {
namespace {

TEST(EscapePathTest, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Escaping works on bytes: "Ü" is two bytes in UTF-8 and becomes two escapes, %C3%9C. Empty
  // segments, as in "/lead//double/", keep their slashes.
  const Case cases[] = {
      {"Main Page?", "Main%20Page%3F"},
      {"a/b", "a/b"},
      {"keep-_.~$&+:=@", "keep-_.~$&+:=@"},
      {"semi;comma,hash#pct%", "semi%3Bcomma%2Chash%23pct%25"},
      {"Ünï", "%C3%9Cn%C3%AF"},
      {"/lead//double/", "/lead//double/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePath(c.in), c.want) << c.in;
}

TEST(BaseIDTest, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"wikipedia_en_all.zim", "wikipedia_en_all"},
      {"a b.zim", "a_b"},
      {"Ünï.zim", "_n_"},  // one "_" per character, not per byte
      {"v1.2-final.zim", "v1.2-final"},
      {"book.ZIM", "book.ZIM"},  // only ".zim" is dropped
      {"zim", "zim"},
      {".zim", ""},
      {"x\xFF\xFEy.zim", "x__y"},  // each invalid byte is a character
      {"東京.zim", "__"},
  };
  for (const Case& c : cases) EXPECT_EQ(BaseID(c.in), c.want) << c.in;
}

TEST(BookURLTest, NewAndOldNamespaceSchemes) {
  index::testing::TempDir dir;
  Book fresh;
  fresh.id = "new";
  fresh.archive = index::testing::WriteArchive(
      dir.File("new.zim"), {index::testing::Page("Main Page?", "M", "x")});
  ASSERT_TRUE(fresh.archive);
  zim::Entry e;
  e.ns = 'C';
  e.path = "Main Page?";
  EXPECT_EQ(fresh.URL(e), "/content/new/Main%20Page%3F");

  zimwriter::Options o;
  o.old_namespaces = true;
  auto page = index::testing::Page("a/b", "M", "x");
  page.ns = 'A';
  Book old;
  old.id = "old";
  old.archive = index::testing::WriteArchive(dir.File("old.zim"), {page}, o);
  ASSERT_TRUE(old.archive);
  e.ns = 'A';
  EXPECT_EQ(old.URL(e), "/content/old/A/Main%20Page%3F");
  e.path = "a/b";
  EXPECT_EQ(old.URL(e), "/content/old/A/a/b");
  e.ns = 'I';
  // No such entry was written to the archive, so the URL has to come from the entry's own fields,
  // without a lookup.
  e.path = "img 1.png";
  EXPECT_EQ(old.URL(e), "/content/old/I/img%201.png");
}

}  // namespace
}  // namespace brm::library
