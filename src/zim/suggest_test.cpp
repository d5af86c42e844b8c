#include "zim/suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zim/archive.h"
#include "zim/testing/builder.h"

namespace brm::zim {
namespace {

using testing::Builder;

std::unique_ptr<Archive> OpenBytes(const std::string& bytes) {
  auto a = NewArchive(std::make_unique<StringReaderAt>(bytes),
                      static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
  return a.ok() ? std::move(a).value() : nullptr;
}

std::vector<std::string> Titles(const Suggestions& s) {
  std::vector<std::string> out;
  for (const Match& m : s.matches) out.push_back(m.title);
  return out;
}

TEST(CaseVariantsTest, Examples) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CaseVariants("new york"), (V{"new york", "New york", "New York"}));
  EXPECT_EQ(CaseVariants("NEW YORK"), (V{"NEW YORK", "New York", "new york"}));
  EXPECT_EQ(CaseVariants("paris"), (V{"paris", "Paris"}));
  EXPECT_EQ(CaseVariants("Paris"), (V{"Paris", "paris"}));
  EXPECT_EQ(CaseVariants("élan vital"),
            (V{"élan vital", "Élan vital", "Élan Vital"}));
  EXPECT_EQ(CaseVariants("a  b"), (V{"a  b", "A  b", "A B"}));
}

TEST(CaseVariantsTest, UpperFirstLeavesInvalidTextAlone) {
  EXPECT_EQ(UpperFirst("\xff"
                       "abc"),
            "\xff"
            "abc");
  EXPECT_EQ(UpperFirst("\xef\xbf\xbd"
                       "x"),
            "\xef\xbf\xbd"
            "x");
  EXPECT_EQ(UpperFirst(""), "");
  EXPECT_EQ(UpperFirst("ßa"), "ßa");  // no single upper-case letter
  EXPECT_EQ(UpperFirst("ωmega"), "Ωmega");
}

std::string Towns(bool listing, uint16_t minor = 1) {
  Builder b;
  b.Version(6, minor)
      .Add('C', "Paris", "Paris", "text/html", "p")
      .Add('C', "Paris_(Texas)", "Paris (Texas)", "text/html", "t")
      .Add('C', "Parish", "", "text/html", "ph")
      .Add('C', "paris.png", "Paris map", "image/png", "png")
      .Add('C', "New_York", "New York", "text/html", "ny")
      .Add('C', "Newark", "Newark", "text/html; charset=utf-8", "nw")
      .Redirect('C', "Paree", "Paris, France", 'C', "Paris")
      .Redirect('C', "Big_Apple", "New York City", 'C', "New_York")
      .Add('M', "Title", "Parisian metadata", "text/plain", "meta");
  if (listing) b.FrontListing('C');
  return b.Build();
}

TEST(SuggestTitlesTest, TitlePointerList) {
  auto a = OpenBytes(Towns(false));
  ASSERT_TRUE(a);
  auto s = a->SuggestTitles("  par ", 10);
  ASSERT_FALSE(s.error);
  // "par" finds nothing (case-sensitive); "Par" finds the HTML entries, but
  // not the image, the metadata entry, nor the redirect "Paris, France",
  // whose target is already taken.
  EXPECT_EQ(Titles(s),
            (std::vector<std::string>{"Paris", "Paris (Texas)", "Parish"}));
  // "New York City" redirects to a page already taken.
  auto ny = a->SuggestTitles("new york", 10);
  ASSERT_FALSE(ny.error);
  EXPECT_EQ(Titles(ny), (std::vector<std::string>{"New York"}));
  EXPECT_EQ(ny.matches[0].entry.path, "New_York");
}

TEST(SuggestTitlesTest, RedirectVisitedFirstKeepsItsTitle) {
  auto a = OpenBytes(Builder()
                         .Add('C', "Zed", "Zebra", "text/html", "z")
                         .Redirect('C', "Zeb", "Zeb", 'C', "Zed")
                         .Build());
  auto s = a->SuggestTitles("ze", 5);
  ASSERT_EQ(s.matches.size(), 1u);
  EXPECT_EQ(s.matches[0].title, "Zeb");
  EXPECT_EQ(s.matches[0].entry.path, "Zed");
}

TEST(SuggestTitlesTest, CountLimits) {
  auto a = OpenBytes(Towns(false));
  EXPECT_TRUE(a->SuggestTitles("   ", 10).matches.empty());
  EXPECT_TRUE(a->SuggestTitles("Par", 0).matches.empty());
  EXPECT_TRUE(a->SuggestTitles("Par", -1).matches.empty());
  auto two = a->SuggestTitles("Par", 2);
  EXPECT_EQ(Titles(two), (std::vector<std::string>{"Paris", "Paris (Texas)"}));
}

TEST(SuggestTitlesTest, FrontListingOnlyListsFrontArticles) {
  auto a = OpenBytes(Towns(true));
  ASSERT_TRUE(a);
  auto s = a->SuggestTitles("Par", 10);
  ASSERT_FALSE(s.error);
  // Redirects are not in the listing; the listed articles come in title
  // order.
  EXPECT_EQ(Titles(s),
            (std::vector<std::string>{"Paris", "Paris (Texas)", "Parish"}));
  auto ny = a->SuggestTitles("new", 10);
  // The listing decides what is a front article; the reader only checks that
  // the page is some "text/html" type.
  ASSERT_FALSE(ny.error);
  EXPECT_EQ(Titles(ny), (std::vector<std::string>{"New York", "Newark"}));
}

TEST(SuggestTitlesTest, NoListingBeforeVersion61) {
  // A 6.0 archive is old-scheme: its listing is not looked for, and only
  // content namespace 'A' is suggested.
  auto a = OpenBytes(Builder()
                         .Version(6, 0)
                         .Add('A', "Apple", "Apple", "text/html", "a")
                         .Add('C', "Apricot", "Apricot", "text/html", "c")
                         .FrontListing('C')
                         .Build());
  auto s = a->SuggestTitles("Ap", 10);
  EXPECT_EQ(Titles(s), (std::vector<std::string>{"Apple"}));
}

TEST(SuggestTitlesTest, ListingMayNameAnyNamespace) {
  // A hand-made listing that names a 'D' page: front views accept it.
  Builder b;
  b.Add('C', "Alpha", "Alpha", "text/html", "a")
      .Add('D', "Alps", "Alps", "text/html", "d");
  // Listing with entry numbers 0 (C/Alpha) and 1 (D/Alps), in title order.
  std::string listing("\x00\x00\x00\x00\x01\x00\x00\x00", 8);
  b.NewCluster().Add('X', "listing/titleOrdered/v1", "",
                     "application/octet-stream+zimlisting", listing);
  auto a = OpenBytes(b.Build());
  auto s = a->SuggestTitles("Al", 10);
  EXPECT_EQ(Titles(s), (std::vector<std::string>{"Alpha", "Alps"}));
}

TEST(SuggestTitlesTest, NoTitleListAndNoListing) {
  auto a = OpenBytes(Builder()
                         .Add('C', "Alpha", "Alpha", "text/html", "a")
                         .NoTitleList()
                         .Build());
  auto s = a->SuggestTitles("Al", 10);
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.matches.empty());
}

TEST(SuggestTitlesTest, BrokenRedirectIsSkipped) {
  auto a = OpenBytes(Builder()
                         .Add('C', "Alpha", "Alpha", "text/html", "a")
                         .RedirectTo('C', "Alias", 99)
                         .Build());
  auto s = a->SuggestTitles("Al", 10);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(Titles(s), (std::vector<std::string>{"Alpha"}));
}

TEST(SuggestTitlesTest, ReadFailureKeepsMatchesSoFar) {
  Builder b;
  b.Add('C', "Alpha", "Alpha", "text/html", "a")
      .Add('C', "Alps", "Alps", "text/html", "b")
      .Add('C', "Altitude", "Altitude", "text/html", "c");
  std::string bytes = b.Build();
  // Point the title list's third slot at an entry number that does not exist.
  testing::PutU32(bytes, b.layout().title_ptr_pos + 8, 77);
  auto a = OpenBytes(bytes);
  auto s = a->SuggestTitles("Al", 10);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(Is(*s.error, ErrEntryNotFound));
  EXPECT_EQ(Titles(s), (std::vector<std::string>{"Alpha", "Alps"}));
}

}  // namespace
}  // namespace brm::zim
