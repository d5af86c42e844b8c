// The real guides built into the program: the files and titles the book is
// made of, the shape every guide keeps, links and figures that resolve, and
// the whole archive as the zim-tools see it.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/strings.h"
#include "embedded/fieldguide.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "fieldguide/testing/guide_files.h"
#include "index/path.h"
#include "markdown/markdown.h"
#include "zim/archive.h"
#include "zim/testing/tools.h"

namespace brm::fieldguide {
namespace {

// Checks the guides built into the program against the tables below, from the raw files up to the
// finished archive. The first tests compare the file tree, order, titles and text shape with
// kGuides and kPictures. The next ones render the pages and match links, figures and contents
// entries against the ids found in the HTML, using Lines, Sections and Ids. The fixture tests then
// write a real archive into a temporary folder and read it back or hand it to zimcheck. Adding,
// renaming or removing a guide or picture means changing the tables too.
struct Guide {
  const char* file;
  const char* title;
};

// Must stay in file-name order, since FilesAndTitlesInOrder compares it with Pages() position by
// position. Each title must equal the text after "# " in the guide's first line, character for
// character.
const Guide kGuides[] = {
    {"01-priorities.md", "Survival priorities: what to do first"},
    {"02-water.md", "Water: finding, filtering, disinfecting, storing"},
    {"03-food-growing.md", "Growing food"},
    {"04-fire.md", "Fire: lighting it, using it, not dying from it"},
    {"05-shelter.md", "Shelter and body temperature"},
    {"06-first-aid.md", "First aid: bleeding, airway, breathing, CPR"},
    {"07-navigation.md", "Navigation without signal"},
    {"08-signalling.md", "Signalling for help"},
    {"09-radio.md", "Radio: services, channels, licences"},
    {"10-baofeng.md", "Baofeng and other handheld radios"},
    {"11-comms-plan.md", "Communication plan"},
    {"12-go-bag.md", "Go-bag checklist"},
    {"13-vehicle.md", "Vehicle emergencies: stranded, flooded, overheated"},
    {"14-knots.md", "Knots: five that cover most jobs"},
    {"15-hurricane.md", "Hurricane and flood: before, during, after"},
    {"16-wounds-burns-fractures.md", "Wounds, burns, sprains and broken bones"},
    {"17-heat-and-cold-illness.md",
     "Heat stroke, heat exhaustion, hypothermia and frostbite"},
    {"18-medicines.md", "Medicines: what each one does"},
    {"19-antibiotics.md", "Antibiotics: what they treat and what they do not"},
    {"20-first-72-hours.md", "Blackout: the first 72 hours at home"},
    {"21-home-power.md",
     "Home power in a blackout: batteries, inverters, what to run"},
    {"22-medicines-and-devices.md",
     "Medicines that need a fridge and medical devices that need power"},
    {"23-sanitation.md", "Sanitation and hygiene without running water"},
    {"24-food-safety.md", "Food safety without a fridge"},
    {"25-keeping-warm-and-cool.md",
     "One warm room, one cool room: insulating with blankets and what is in "
     "the house"},
    {"26-south-florida-radio.md",
     "South Florida: emergency frequencies and stations"},
    {"27-meshtastic.md", "Text without a network: Meshtastic"},
    {"28-emp.md",
     "EMP and solar storms: what fails, what survives, how to prepare"},
    {"29-car-no-start.md", "Car will not start: diagnosis"},
    {"30-car-battery.md", "Battery, jump start, charging, alternator"},
    {"31-car-tyres.md", "Tyres: flat, plug, spare, pressure"},
    {"32-car-cooling-belts.md", "Cooling system and belts"},
    {"33-car-fuel.md", "Fuel: storage, bad fuel, filters, running dry"},
    {"34-car-brakes.md", "Brakes: checks, pads, fluid, failure on the road"},
    {"35-car-electrical.md", "Fuses, relays, bulbs and fault codes"},
    {"36-electricity-basics.md",
     "Electricity: volts, amps, wire sizes, the multimeter"},
    {"37-generators.md", "Portable generators: sizing, safe use, upkeep"},
    {"38-solar-power.md", "Solar power: panels, controllers, wiring, sizing"},
    {"39-battery-banks.md", "Battery banks: lead-acid and lithium"},
    {"40-grid-and-substations.md",
     "The grid: how it works, and what to leave alone"},
    {"41-small-power-systems.md", "Starting and running a small power system"},
};

// Each picture listed here must be in the tree under guides/img/ and be used by at least one
// figure; separate tests check the two.
const char* const kPictures[] = {"bowline.jpg", "clove-hitch.jpg",
                                 "sheet-bend.jpg", "truckers-hitch.jpg",
                                 "two-half-hitches.jpg"};

std::vector<std::string> Lines(std::string_view text) {
  return Split(text, "\n");
}

// The "## " sections of a guide as the contents sheet lists them.
std::vector<std::string> Sections(std::string_view body) {
  std::vector<std::string> out;
  for (const std::string& raw : Lines(body)) {
    std::string_view line = TrimSpace(raw);
    if (line.substr(0, 3) == "## ") {
      // The marks are stripped so that a heading with bold or code marks reads as plain text,
      // which lets the "Sources" comparison work on the bare words.
      out.push_back(internal::StripMarks(TrimSpace(line.substr(3))));
    }
  }
  return out;
}

// The ids the renderer gives a page's elements.
std::set<std::string> Ids(const std::string& html) {
  // The \b keeps the tail of a longer word from matching: in grid="x" there is no word boundary
  // before "id", so x is not collected.
  static const RE2 re(R"re(\bid="([^"]*)")re");
  std::set<std::string> ids;
  re2::StringPiece in(html);
  std::string id;
  while (RE2::FindAndConsume(&in, re, &id)) ids.insert(id);
  return ids;
}

// Comparing whole sets makes the check work both ways: a listed file that is absent fails, and so
// does a stray file in the tree that no table names.
TEST(GuidesTest, TreeHoldsExactlyTheContent) {
  std::set<std::string> want = {"guide.css"};
  for (const Guide& g : kGuides) want.insert(std::string("guides/") + g.file);
  for (const char* p : kPictures) want.insert(std::string("guides/img/") + p);
  std::set<std::string> got;
  for (const embed::File& f : Files().Files()) got.insert(std::string(f.path));
  EXPECT_EQ(got, want);
}

TEST(GuidesTest, FilesAndTitlesInOrder) {
  auto pages = Pages();
  ASSERT_TRUE(pages.ok()) << pages.error().text();
  // Stops the test here on a different count, because the loop below indexes pages with positions
  // taken from kGuides.
  ASSERT_EQ(pages->size(), std::size(kGuides));
  for (size_t i = 0; i < std::size(kGuides); ++i) {
    const Guide& g = kGuides[i];
    const Page& p = (*pages)[i];
    std::string stem = std::string(TrimSuffix(g.file, ".md"));
    // Only the first hyphen ends the number, so "06-first-aid.md" loses ".md" and then "06-",
    // giving "first-aid" with its own hyphen kept.
    EXPECT_EQ(p.path, stem.substr(stem.find('-') + 1)) << g.file;
    EXPECT_EQ(p.title, g.title) << g.file;
    EXPECT_EQ(p.body.substr(0, p.body.find('\n')), std::string("# ") + g.title)
        << g.file << ": the first line must be \"# \" and the title";
    auto raw = Files().ReadFile(std::string("guides/") + g.file);
    ASSERT_TRUE(raw.ok()) << g.file;
    // The body must be the file byte for byte, title line included; nothing may be trimmed or
    // normalised while loading.
    EXPECT_EQ(p.body, *raw) << g.file;
  }
}

TEST(GuidesTest, EachGuideKeepsTheShape) {
  auto pages = Pages();
  ASSERT_TRUE(pages.ok());
  for (const Page& p : *pages) {
    SCOPED_TRACE(p.path);
    // The limits are in bytes, 2048 to 26624 with both ends allowed, so a character outside ASCII
    // counts more than once.
    EXPECT_GE(p.body.size(), 2u * 1024) << "size";
    EXPECT_LE(p.body.size(), 26u * 1024) << "size";

    // A sentence: a capital first, a full stop (or ! or ?) last.
    ASSERT_FALSE(p.summary.empty());
    EXPECT_TRUE(p.summary[0] >= 'A' && p.summary[0] <= 'Z') << p.summary;
    char last = p.summary.back();
    EXPECT_TRUE(last == '.' || last == '!' || last == '?') << p.summary;

    // The opening paragraph comes before the first section.
    std::vector<std::string> lines = Lines(p.body);
    // lines.size() stands for "not found" in both variables, and the loop fills each one only
    // while it still holds that value, so the first match wins.
    size_t first_section = lines.size(), opening = lines.size();
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string_view t = TrimSpace(lines[i]);
      if (t.substr(0, 3) == "## " && first_section == lines.size()) {
        first_section = i;
      }
      // A heading is a non-empty line too. If "## " comes straight after the title, both variables
      // get the same index and the strict comparison below fails, as it does when no text follows
      // the title. The loop starts at 1 to pass over the title.
      if (!t.empty() && opening == lines.size()) opening = i;
    }
    EXPECT_LT(opening, first_section) << "no opening paragraph";

    std::vector<std::string> sections = Sections(p.body);
    // The count includes the closing "Sources" section, so a guide needs at least three others
    // before it.
    EXPECT_GE(sections.size(), 4u);
    EXPECT_LE(sections.size(), 14u);
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(sections.back(), "Sources") << "the last section";
  }
}

TEST(GuidesTest, KnotsSummaryIsItsFirstSentence) {
  auto pages = Pages();
  ASSERT_TRUE(pages.ok());
  // Position 13, counting from zero, is "14-knots.md". The path check below reports a shift if a
  // guide is inserted before it.
  const Page& knots = (*pages)[13];
  ASSERT_EQ(knots.path, "knots");
  std::vector<std::string> lines = Lines(knots.body);
  // The opening paragraph's line, cut after its first ". ".
  std::string opening;
  for (size_t i = 1; i < lines.size() && opening.empty(); ++i) {
    opening = std::string(TrimSpace(lines[i]));
  }
  size_t stop = opening.find(". ");
  ASSERT_NE(stop, std::string::npos);
  // The + 1 keeps the full stop and drops the space: for "Tie it. Pull." the stop is at 6 and the
  // first 7 characters, "Tie it.", are compared.
  EXPECT_EQ(knots.summary, opening.substr(0, stop + 1));
}

TEST(GuidesTest, LinksAndFiguresResolve) {
  auto pages = Pages();
  ASSERT_TRUE(pages.ok());
  std::map<std::string, std::set<std::string>> ids;  // path -> heading ids
  // The ids of all guides are gathered before the first link is looked at, because a guide may
  // link to one that comes later in the book. HTML() gives only the fragment, so ids from the
  // surrounding page template cannot satisfy a link.
  for (const Page& p : *pages) ids[p.path] = Ids(p.HTML());

  // The renderer's expressions for links and figures.
  static const RE2 link(R"(\[([^\]]+)\]\(((?:[^()\s]|\([^()\s]*\))+)\))");
  // Anchored at both ends: a figure has to fill its line, with a non-empty description and a jpg,
  // png or svg path.
  static const RE2 figure(
      R"(^!\[([^\]]+)\]\(([A-Za-z0-9_/-]+\.(?:jpg|png|svg))\)$)");
  std::set<std::string> used_pictures;
  for (const Page& p : *pages) {
    for (const std::string& raw : Lines(p.body)) {
      std::string line(TrimSpace(raw));
      std::string alt, src;
      if (RE2::FullMatch(line, figure, &alt, &src)) {
        // Figure sources are relative to guides/, so "img/bowline.jpg" is looked up as
        // "guides/img/bowline.jpg".
        EXPECT_TRUE(Files().Find("guides/" + src).has_value())
            << p.path << ": figure " << src << " has no picture";
        used_pictures.insert(src);
        // The line is finished here; going on would trip the check below, which rejects any "!["
        // left over.
        continue;
      }
      EXPECT_EQ(line.find("!["), std::string::npos)
          << p.path << ": image markup that is no figure: " << line;
      // The view points into line and moves forward with each match, so several links on one line
      // are all checked.
      re2::StringPiece in(line);
      std::string text, target;
      while (RE2::FindAndConsume(&in, link, &text, &target)) {
        if (target.rfind("http://", 0) == 0 ||
            target.rfind("https://", 0) == 0) {
          continue;
        }
        // "water#storing" splits into the path "water" and the anchor "storing". A bare "#storing"
        // leaves the path empty, which means the guide the link stands in.
        std::string path = target, anchor;
        if (size_t hash = target.find('#'); hash != std::string::npos) {
          path = target.substr(0, hash);
          anchor = target.substr(hash + 1);
        }
        if (path.empty()) path = p.path;
        auto it = ids.find(path);
        // A missing guide is recorded and the loop moves on, since the iterator must not be read
        // below; one run can therefore report several broken links.
        if (it == ids.end()) {
          ADD_FAILURE() << p.path << ": link to " << target
                        << " names no guide";
          continue;
        }
        if (!anchor.empty()) {
          EXPECT_TRUE(it->second.count(anchor))
              << p.path << ": link to " << target << " names no heading";
        }
      }
    }
  }
  for (const char* pic : kPictures) {
    EXPECT_TRUE(used_pictures.count(std::string("img/") + pic))
        << pic << " is in no figure";
  }
}

TEST(GuidesTest, EveryPageRendersWithPagerAndContents) {
  auto pages = Pages();
  ASSERT_TRUE(pages.ok());
  ASSERT_FALSE(pages->empty());
  EXPECT_EQ(pages->front().path, "priorities");
  for (size_t i = 0; i < pages->size(); ++i) {
    const Page& p = (*pages)[i];
    std::string html = internal::Render(*pages, i);
    SCOPED_TRACE(p.path);
    // The presence of the link must equal the condition, so the test also fails when the first
    // page has a previous link or the last page has a next link.
    EXPECT_EQ(html.find("class=\"prev\"") != std::string::npos, i > 0);
    EXPECT_EQ(html.find("class=\"next\"") != std::string::npos,
              i + 1 < pages->size());
    std::set<std::string> page_ids = Ids(html);
    // Every entry of the contents sheet lands on a heading of the page.
    static const RE2 entry(R"re(<li><a href="#([^"]*)">)re");
    // The search starts at the contents sheet, so list links earlier in the page do not add to the
    // count.
    size_t sheet = html.find("<div class=\"toc-sheet\"");
    ASSERT_NE(sheet, std::string::npos);
    re2::StringPiece in(std::string_view(html).substr(sheet));
    std::string id;
    size_t n = 0;
    while (RE2::FindAndConsume(&in, entry, &id)) {
      EXPECT_TRUE(page_ids.count(id)) << id;
      ++n;
    }
    // n counts entries rather than distinct ids, so a section missing from the sheet and one
    // listed twice both change the result.
    EXPECT_EQ(n, Sections(p.body).size());
  }
  std::string first = internal::Render(*pages, 0);
  // The target is the bare path "water", the same string under which WriteArchive stores that
  // page.
  EXPECT_NE(first.find("<a class=\"next\" href=\"water\">"), std::string::npos);
}

// GoogleTest builds a new fixture object for each test, so each one has its own dir_ and neither
// finds the other's archive.
class GuideArchiveTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(GuideArchiveTest, EnsureWritesTheWholeBook) {
  const std::string zim_dir = dir_.File("zim"), index_dir = dir_.File("index");
  // Neither folder is prepared beforehand: Ensure creates both, writes the archive and builds the
  // index, since the files are missing.
  auto r = Ensure(Context::Background(), zim_dir, index_dir);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const std::string path = zim_dir + "/brindlemarsh-field-guide.zim";
  auto a = zim::Open(path);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_TRUE((*a)->Verify().ok());

  // 41 pages, the index page, 5 pictures, 4 metadata, W/mainPage, listing.
  EXPECT_EQ((*a)->header().entry_count, 53u);
  std::string v = VersionString();
  // VersionString is the first 4 bytes of the version as 8 hexadecimal digits, so it must equal
  // the first 8 digits of the archive's UUID.
  EXPECT_EQ(index::UuidHex((*a)->header()).substr(0, 8), v);
  std::string index_file = index::Path(index_dir, **a);
  EXPECT_TRUE(Exists(index_file));
  // The + 1 steps over the slash after the folder; the index file's name has to begin with the
  // same 8 digits, which ties an index to its guide version.
  EXPECT_EQ(index_file.substr(index_dir.size() + 1, 8), v);

  auto main = (*a)->MainPage();
  ASSERT_TRUE(main.ok());
  // The main entry is written as a redirect in namespace W; what comes back must be the page it
  // leads to.
  EXPECT_EQ(main->path, "index");
  EXPECT_EQ((*a)->Metadata("Language"), "eng");

  // Every relative address on every page names an entry of the book, and
  // every fragment an element of the page it lands on.
  static const RE2 ref(R"re((?:href|src)="([^"]*)")re");
  std::map<std::string, std::string> html;
  auto pages = Pages();
  ASSERT_TRUE(pages.ok());
  // The index page is made by WriteArchive and is not among Pages(), so it is added by hand to
  // have its links checked as well.
  std::vector<std::string> paths = {"index"};
  for (const Page& p : *pages) paths.push_back(p.path);
  for (const std::string& p : paths) {
    auto e = (*a)->Find('C', p);
    ASSERT_TRUE(e.ok()) << p;
    auto c = (*a)->Content(*e);
    ASSERT_TRUE(c.ok()) << p;
    // The page texts are copied into one map first, because a fragment may point to a page that
    // the loop below has not reached.
    html[p] = std::string(c->data(), c->size());
  }
  for (const auto& [p, page] : html) {
    re2::StringPiece in(page);
    std::string target;
    while (RE2::FindAndConsume(&in, ref, &target)) {
      // Targets beginning with "http" lead out of the book, and "#close" is passed over, so it
      // needs no matching id.
      if (target.rfind("http", 0) == 0 || target == "#close") continue;
      std::string where = target, anchor;
      if (size_t hash = target.find('#'); hash != std::string::npos) {
        where = target.substr(0, hash);
        anchor = target.substr(hash + 1);
      }
      if (where.empty()) where = p;
      EXPECT_TRUE((*a)->Find('C', where).ok())
          << p << ": " << target << " is not in the book";
      // Pictures are in the archive but not in this map. The count check leaves them out and also
      // keeps html[where] from inserting an entry while the map is being walked.
      if (!anchor.empty() && html.count(where)) {
        EXPECT_TRUE(Ids(html[where]).count(anchor))
            << p << ": " << target << " names no element";
      }
    }
  }
}

TEST_F(GuideArchiveTest, ZimcheckFindsTheBookSound) {
  std::string zimcheck = zim::testing::FindTool("zimcheck");
  // Without the tool the test is reported as skipped, not failed.
  if (zimcheck.empty()) GTEST_SKIP() << "zimcheck (zim-tools) is not installed";
  const std::string path = dir_.File("guide.zim");
  // Build writes just the archive, with no index beside it, which is all that zimcheck needs.
  auto r = Build(path);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The book carries no illustration or naming metadata, so the metadata
  // and favicon checks are not asked for; external links are its sources.
  auto run = zim::testing::RunTool(
      {zimcheck, "-C", "-I", "-P", "-U", "-L", "-0", "-R", "-D", path}, true);
  // Both the exit status and the summary line must agree; the tool's output is attached to a
  // failure so that the cause can be read from the test log.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Overall Test Status: Pass"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace brm::fieldguide
