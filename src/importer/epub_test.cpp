#include "importer/epub.h"

#include <gtest/gtest.h>

#include <string>

#include "importer/testing/zipfile.h"

namespace brm::importer {
namespace {

using testing::Chapter;
using testing::MakeEpub;
using testing::MakeOpf;
using testing::MakeZip;
using testing::ZipEntries;

std::string Item(const std::string& id, const std::string& href,
                 const std::string& type = "application/xhtml+xml") {
  return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type +
         "\"/>";
}
std::string Ref(const std::string& id) {
  return "<itemref idref=\"" + id + "\"/>";
}

TEST(Epub, PathsAreRelativeToThePackageFolder) {
  std::string opf = MakeOpf(
      "<dc:title> Field Book </dc:title><dc:creator>Ann</dc:creator>"
      "<dc:creator>Bob</dc:creator>",
      Item("c1", "Text/ch1.xhtml") + Item("c2", "Text/ch2.xhtml") +
          Item("img", "Images/a.jpg", "image/jpeg") +
          Item("css", "Styles/s.css", "text/css") + Item("nav", "nav.xhtml") +
          Item("odd", "font.bin", ""),
      Ref("c1") + Ref("c2") + Ref("c1") + Ref("ghost"));
  auto b = FromEPUB(MakeEpub(
      "OEBPS/content.opf", opf,
      {{"OEBPS/Text/ch1.xhtml", Chapter("One", "<p>1</p>")},
       {"OEBPS/Text/ch2.xhtml", "<html><body><p>no title</p></body></html>"},
       {"OEBPS/Images/a.jpg", "JPEG"},
       {"OEBPS/Styles/s.css", "p{}"},
       {"OEBPS/nav.xhtml", Chapter("Nav", "")},
       {"OEBPS/font.bin", "FONT"}}));
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(b->title, "Field Book");
  EXPECT_EQ(b->author, "Ann");
  ASSERT_EQ(b->pages.size(), 2u);  // ch1 named twice, ghost not in manifest
  EXPECT_EQ(b->pages[0].path, "Text/ch1.xhtml");
  EXPECT_EQ(b->pages[0].title, "One");
  EXPECT_EQ(b->pages[1].path, "Text/ch2.xhtml");
  EXPECT_EQ(b->pages[1].title, "");
  ASSERT_EQ(b->assets.size(), 3u);  // the nav document is neither
  EXPECT_EQ(b->assets[0].path, "Images/a.jpg");
  EXPECT_EQ(b->assets[0].mime, "image/jpeg");
  EXPECT_EQ(b->assets[0].data, "JPEG");
  EXPECT_EQ(b->assets[1].path, "Styles/s.css");
  EXPECT_EQ(b->assets[1].mime, "text/css");
  EXPECT_EQ(b->assets[2].path, "font.bin");
  EXPECT_EQ(b->assets[2].mime, "application/octet-stream");
}

TEST(Epub, TopLevelPackageKeepsPaths) {
  std::string opf = MakeOpf("", Item("c", "ch.xhtml"), Ref("c"));
  auto b =
      FromEPUB(MakeEpub("content.opf", opf, {{"ch.xhtml", Chapter("C", "")}}));
  ASSERT_TRUE(b.ok()) << b.error().text();
  ASSERT_EQ(b->pages.size(), 1u);
  EXPECT_EQ(b->pages[0].path, "ch.xhtml");
  EXPECT_EQ(b->title, "");
}

TEST(Epub, HrefsThatLeaveTheBookAreSkipped) {
  std::string opf = MakeOpf(
      "",
      Item("ok", "ok.xhtml") + Item("up", "../secret.xhtml") +
          Item("abs", "/abs.xhtml") + Item("bs", "a\\b.xhtml") +
          Item("empty", "") + Item("img", "../Images/a.jpg", "image/jpeg"),
      Ref("up") + Ref("abs") + Ref("bs") + Ref("empty") + Ref("ok"));
  auto b = FromEPUB(MakeEpub("OEBPS/content.opf", opf,
                             {{"OEBPS/ok.xhtml", Chapter("Ok", "")},
                              {"secret.xhtml", Chapter("S", "")},
                              {"abs.xhtml", Chapter("A", "")},
                              {"OEBPS/a\\b.xhtml", Chapter("B", "")},
                              {"Images/a.jpg", "J"}}));
  ASSERT_TRUE(b.ok()) << b.error().text();
  ASSERT_EQ(b->pages.size(), 1u);
  EXPECT_EQ(b->pages[0].path, "ok.xhtml");
  EXPECT_TRUE(b->assets.empty());
}

TEST(Epub, ResolveAndClean) {
  struct Case {
    std::string folder, href;
    std::optional<std::string> want;
  } cases[] = {
      {".", "a.xhtml", "a.xhtml"},
      {"OEBPS", "./Text//a.xhtml", "OEBPS/Text/a.xhtml"},
      {"OEBPS", "Text/../a.xhtml", std::nullopt},
      {"OEBPS", "a%2F..%2Fb", "OEBPS/a%2F..%2Fb"},  // no unescaping
      {"..", "a", std::nullopt},
      {"..", ".", std::nullopt},
      {"/", "a", std::nullopt},
      {".", std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveHref(c.folder, c.href), c.want)
        << c.folder << " + " << c.href;
  }
}

TEST(Epub, Failures) {
  const std::string good_opf = MakeOpf("", Item("c", "c.xhtml"), Ref("c"));
  const std::string chapter = Chapter("C", "");
  struct Case {
    std::string name, epub, want;
  } cases[] = {
      {"drm",
       MakeEpub("c.opf", good_opf,
                {{"c.xhtml", chapter},
                 {"META-INF/encryption.xml",
                  "<encryption><EncryptedData/></encryption>"}}),
       "this EPUB is DRM-protected and cannot be imported"},
      {"no container", MakeZip({{"mimetype", "application/epub+zip"}}),
       "missing META-INF/container.xml"},
      {"container not xml",
       MakeZip({{"META-INF/container.xml", "<container><rootfiles>"}}),
       "EPUB has no package file"},
      {"no rootfile",
       MakeZip({{"META-INF/container.xml",
                 "<container><rootfiles/>"
                 "</container>"}}),
       "EPUB has no package file"},
      {"missing package",
       MakeZip({{"META-INF/container.xml",
                 "<container><rootfiles><rootfile "
                 "full-path=\"x.opf\"/></rootfiles>"
                 "</container>"}}),
       "missing x.opf"},
      {"bad package", MakeEpub("c.opf", "<package><metadata>", {}),
       "EPUB package file: XML syntax error on line 1: no element found"},
      {"entity bomb",
       MakeEpub("c.opf",
                "<!DOCTYPE package [<!ENTITY a \"aaaaaaaaaa\">]><package/>",
                {}),
       "EPUB package file: XML syntax error on line 1: entity declarations "
       "are not allowed"},
      {"no chapters", MakeEpub("c.opf", good_opf, {}),
       "EPUB has no readable chapters"},
  };
  for (const Case& c : cases) {
    auto b = FromEPUB(c.epub);
    ASSERT_FALSE(b.ok()) << c.name;
    EXPECT_EQ(b.error().text(), c.want) << c.name;
  }
  auto not_zip = FromEPUB("PK\x03\x04 nonsense");
  ASSERT_FALSE(not_zip.ok());
  EXPECT_EQ(not_zip.error().text().rfind("not a valid EPUB: ", 0), 0u);
}

TEST(Epub, EncryptionListWithoutEncryptedDataIsFine) {
  std::string opf = MakeOpf("", Item("c", "c.xhtml"), Ref("c"));
  auto b = FromEPUB(MakeEpub("c.opf", opf,
                             {{"c.xhtml", Chapter("C", "")},
                              {"META-INF/encryption.xml",
                               "<encryption><Compression/></encryption>"}}));
  EXPECT_TRUE(b.ok()) << b.error().text();
}

TEST(Epub, EntryLimit) {
  // The container, the package and one chapter, then filler up to the count.
  auto make = [](int total) {
    ZipEntries files = {{"c.xhtml", Chapter("C", "")}};
    for (int i = 0; i < total - 4; ++i) {
      files.push_back({"f/" + std::to_string(i), ""});
    }
    return MakeEpub("c.opf", MakeOpf("", Item("c", "c.xhtml"), Ref("c")),
                    files);
  };
  EXPECT_TRUE(FromEPUB(make(10000)).ok());
  auto over = FromEPUB(make(10001));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "EPUB has 10001 files; the limit is 10000");
}

TEST(Epub, ExpansionBudgetEndsTheRead) {
  std::string opf = MakeOpf("", Item("a", "a.xhtml") + Item("b", "b.xhtml"),
                            Ref("a") + Ref("b"));
  const std::string a = Chapter("A", std::string(4000, 'x'));
  const std::string b = Chapter("B", std::string(4000, 'y'));
  std::string epub = MakeEpub("c.opf", opf, {{"a.xhtml", a}, {"b.xhtml", b}});
  const int64_t all = static_cast<int64_t>(
      testing::ContainerXml("c.opf").size() + opf.size() + a.size() + b.size());
  EpubLimits limits;
  limits.budget = all;  // exactly enough
  EXPECT_TRUE(FromEPUB(epub, limits).ok());
  // One byte short fails on the second chapter instead of skipping it.
  limits.budget = all - 1;
  auto short_one = FromEPUB(epub, limits);
  ASSERT_FALSE(short_one.ok());
  EXPECT_EQ(short_one.error().text(), "EPUB is too large once uncompressed");
}

TEST(Epub, UnreadableChapterIsSkippedWhileBudgetLasts) {
  std::string opf = MakeOpf("", Item("a", "gone.xhtml") + Item("b", "b.xhtml"),
                            Ref("a") + Ref("b"));
  auto b = FromEPUB(MakeEpub("c.opf", opf, {{"b.xhtml", Chapter("B", "")}}));
  ASSERT_TRUE(b.ok()) << b.error().text();
  ASSERT_EQ(b->pages.size(), 1u);
  EXPECT_EQ(b->pages[0].path, "b.xhtml");
}

}  // namespace
}  // namespace brm::importer
