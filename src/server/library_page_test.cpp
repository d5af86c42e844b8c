// The content packs API, the library page and the deletions of books, maps
// and a host's models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "fieldguide/fieldguide.h"
#include "index/build.h"
#include "index/path.h"
#include "server/packs.h"
#include "server/testing/pack_server.h"
#include "zim/archive.h"

namespace brm::server {
namespace {

using ::testing::AllOf;
using testing::Answer;
using testing::BookBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PackFor;

// Holds the bytes of three small books and a field guide, with a catalogue pack for each of the
// three. Nothing is written to the zim folder until a test calls PutBook. A file put there before
// Start is listed by the library; one put there later is only on disk.
class LibraryPageTest : public testing::PackServerTest {
 protected:
  void SetUp() override {
    for (const auto& [id, seed, shelf] :
         std::vector<std::tuple<std::string, uint8_t, std::string>>{
             {"knots", 1, "survival"},
             {"meds", 2, "medicine"},
             {"canning", 3, "food"}}) {
      auto bytes = BookBytes("Book " + id, seed, {{"Page", "text of " + id}});
      ASSERT_TRUE(bytes.ok()) << bytes.error().text();
      books_[id] = *bytes;
      // The pack is made from the same bytes that a test later writes with PutBook, so the file in
      // the folder matches its catalogue entry.
      packs_.push_back(PackFor(id, shelf, *bytes));
    }
    auto guide = BookBytes("Field guide", 9, {{"Water", "boil it"}});
    ASSERT_TRUE(guide.ok());
    guide_ = *guide;
  }

  // May be called several times in one test: packs_ is passed on without being moved, and the
  // files already in the folder stay for the next server.
  void Start(App app = {},
             std::optional<std::vector<std::string>> starter = std::nullopt) {
    PackServerTest::Start(packs_, std::move(app), std::move(starter));
  }

  // Builds the index of the book in the zim folder; returns its path.
  std::string Index(const std::string& name) {
    // Reads the book from the folder, so PutBook must come first. The tests also call this before
    // Start, so that the library finds the index when it opens.
    auto a = zim::Open(ZimFile(name));
    EXPECT_TRUE(a.ok());
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded above and the function leaves by hand before it would use the missing archive.
    if (!a.ok()) return "";
    std::string path = index::Path(cfg_.IndexDir(), **a);
    EXPECT_TRUE(MakeDirs(cfg_.IndexDir(), 0755).ok());
    EXPECT_TRUE(index::Build(Context::Background(), **a, path).ok());
    return path;
  }

  // Book bytes by pack id.
  std::map<std::string, std::string> books_;
  // In the order of SetUp, which the tests rely on: 0 is knots, 1 is meds, 2 is canning.
  std::vector<catalog::Pack> packs_;
  std::string guide_;
};

// Walks the meds pack through the states that depend on files alone, with no download job
// involved.
TEST_F(LibraryPageTest, PackStatesFromTheFolderAndTheLibrary) {
  const int64_t size = packs_[1].size;
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool in_library;  // the file is there when the library is opened
    std::string state;
    // The bytes expected as already fetched: 5 for the part "12345", but 0 for a part one byte
    // longer than the pack, which cannot be the start of it.
    int64_t have;
    bool fits;
  } cases[] = {
      {"nothing", [] {}, false, "available", 0, true},
      {"a partial file", [&] { PutBook("meds.zim.part", "12345"); }, false,
       "available", 5, true},
      {"a partial file longer than the pack",
       [&] { PutBook("meds.zim.part", std::string(size + 1, 'x')); }, false,
       "available", 0, true},
      // In place but not yet listed: between the move and the reopen.
      {"a file the library does not list",
       [&] { PutBook("meds.zim", books_["meds"]); }, false, "checking", size,
       true},
      {"a listed book", [&] { PutBook("meds.zim", books_["meds"]); }, true,
       "installed", size, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeDirs(cfg_.ZimDir(), 0755).ok());
    // Each case starts without the files of the one before, or a book left in place would hide the
    // partial file under test.
    for (const char* f : {"meds.zim", "meds.zim.part"}) {
      std::remove(ZimFile(f).c_str());
    }
    App app;
    // Just too little room for a whole pack.
    app.free_space = [size] { return size - 1; };
    // The side of Start on which the setup runs is the whole difference between the last two
    // cases. Before it, the library opens with the book and the state is "installed"; after it,
    // the file exists unlisted and the state is "checking".
    if (c.in_library) c.setup();
    Start(std::move(app));
    if (!c.in_library) c.setup();
    json::Value p = PackOf("meds");
    EXPECT_EQ(p["state"], c.state);
    EXPECT_EQ(p["have"], c.have);
    EXPECT_EQ(p["size"], size);
    EXPECT_EQ(p["shelf"], "medicine");
    EXPECT_EQ(p["licence"], "CC BY-SA 4.0");
    // Fits: installed always; otherwise when the missing bytes fit.
    EXPECT_EQ(p["fits"], c.state == "installed" || size - c.have <= size - 1)
        << p.dump();
    // The book id is there only for an installed pack, since only then is there a page to open.
    EXPECT_EQ(p.contains("book"), c.state == "installed");
  }
}

TEST_F(LibraryPageTest, ApiAnswerAndStarterSet) {
  App app;
  // A negative number is how a host says that the free space is unknown; the API passes it on as
  // it is.
  app.free_space = [] { return int64_t{-1}; };
  app.network = [] { return NetworkState{.metered = true, .offline = false}; };
  // Put in place before Start, so that the used space is exactly the size of this one pack.
  PutBook("knots.zim", books_["knots"]);
  // The id "gone" has no pack in the catalogue. It stays in the list of the set, while the size
  // adds up knots and meds only.
  Start(std::move(app), std::vector<std::string>{"knots", "meds", "gone"});
  json::Value a = Packs();
  EXPECT_EQ(a["free"], -1);
  EXPECT_EQ(a["used"], packs_[0].size);
  EXPECT_EQ(a["metered"], true);
  EXPECT_EQ(a["offline"], false);
  // An unknown id of the set adds nothing to its size.
  EXPECT_EQ(a["starter"],
            json::Value({{"name", "Starter set"},
                         {"packs", {"knots", "meds", "gone"}},
                         {"size", packs_[0].size + packs_[1].size}}));
  // With unknown free space every pack fits.
  for (const json::Value& p : a["packs"]) EXPECT_EQ(p["fits"], true);
  // Every shelf of the fixed list, in its order, with its packs.
  ASSERT_EQ(a["shelves"].size(), catalog::Shelves().size());
  EXPECT_EQ(a["shelves"][0]["id"], "survival");
  EXPECT_EQ(a["shelves"][0]["packs"], json::Value({"knots"}));
  // None of the fixture's packs is on the third shelf, and it still answers with an empty array.
  EXPECT_EQ(a["shelves"][2]["packs"], json::Value::array());

  // Without a starter bundle.
  Start();
  EXPECT_EQ(Packs()["starter"],
            json::Value({{"packs", json::Value::array()}, {"size", 0}}));
}

// Starts three servers over the same folder: one with room and a starter set, one inside a host
// with almost no room, and one whose host gives a script address.
TEST_F(LibraryPageTest, ThePage) {
  PutBook(fieldguide::kArchiveName, guide_);
  PutBook("knots.zim", books_["knots"]);
  // Only the field guide gets an index, which is why its row promises full-text search while the
  // row of knots says "Titles only".
  Index(fieldguide::kArchiveName);
  App app;
  app.free_space = [] { return int64_t{5'000'000'000}; };
  Start(std::move(app), std::vector<std::string>{"knots", "meds"});
  Answer a = Send("GET", "/library");
  ASSERT_EQ(a.status, 200);
  const std::string& page = a.body;
  EXPECT_THAT(page, HasSubstr("<title>Library · Brindlemarsh</title>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"/library\" aria-current=\"page\">"));
  // The field guide comes first, built in; the other book can be deleted.
  const size_t guide = page.find("data-book=\"brindlemarsh-field-guide\"");
  const size_t knots = page.find("data-book=\"knots\"");
  ASSERT_NE(guide, std::string::npos);
  ASSERT_NE(knots, std::string::npos);
  EXPECT_LT(guide, knots);
  // The slice from one marker to the next holds the row of the field guide alone, so the delete
  // button of knots cannot disturb the check.
  EXPECT_THAT(page.substr(guide, knots - guide),
              AllOf(HasSubstr("Full-text search"), HasSubstr("Built in"),
                    Not(HasSubstr("delete-book"))));
  EXPECT_THAT(page.substr(knots), HasSubstr("Titles only"));
  EXPECT_THAT(page, HasSubstr("class=\"delete-book\" data-id=\"knots\""));
  // The starter set, the shelves and each pack's first action.
  EXPECT_THAT(page, HasSubstr("2 small books that make the library useful"));
  EXPECT_THAT(page, HasSubstr("<h2 id=\"shelf-medicine\">"));
  EXPECT_THAT(page,
              HasSubstr("<a class=\"button\" href=\"/book/knots/\">Open"));
  EXPECT_THAT(page, HasSubstr("data-pack=\"meds\""));
  // The test books are so small that their size rounds down to 0 MB.
  EXPECT_THAT(page, HasSubstr("class=\"get primary\">Download · 0 MB"));
  // Sizes are shown in decimal units: 5,000,000,000 bytes are 5.0 GB.
  EXPECT_THAT(page, HasSubstr("5.0 GB free"));
  EXPECT_THAT(page, HasSubstr("brindlemarsh fetch wikipedia-en-mini"));
  EXPECT_THAT(page, HasSubstr("id=\"offline\" class=\"note\" hidden"));

  // A pack that does not fit; in a host, its import link and hint.
  App in_app;
  in_app.host = "app.local";
  // Ten bytes are fewer than the meds pack needs, so its button is disabled and the page gives the
  // reason.
  in_app.free_space = [] { return int64_t{10}; };
  // The quotes show that the address is escaped: raw, they would end the href attribute early.
  in_app.import_url = "brindlemarsh:import?x=\"1\"";
  in_app.add_books = "Share a book with the app.";
  Start(std::move(in_app));
  const std::string page2 = Send("GET", "/library").body;
  EXPECT_THAT(page2, HasSubstr("<button type=\"button\" disabled>Download"));
  EXPECT_THAT(page2, HasSubstr("Needs 0 MB, 0 MB free"));
  EXPECT_THAT(page2, HasSubstr("href=\"brindlemarsh:import?x=&#34;1&#34;\""));
  EXPECT_THAT(page2, HasSubstr("Share a book with the app."));
  EXPECT_THAT(page2, Not(HasSubstr("brindlemarsh add book.zim")));
  EXPECT_THAT(page2, Not(HasSubstr("starter-get")));
  EXPECT_THAT(page2, HasSubstr("On this device"));

  // A script address from the host never becomes a link.
  App bad;
  bad.host = "app.local";
  // The leading space and the capitals make sure that the address is trimmed and lower-cased
  // before its scheme is compared.
  bad.import_url = " JavaScript:alert(1)";
  Start(std::move(bad));
  EXPECT_THAT(Send("GET", "/library").body,
              Not(HasSubstr("Import a .zim book")));
}

TEST_F(LibraryPageTest, DeletingABook) {
  PutBook(fieldguide::kArchiveName, guide_);
  PutBook("knots.zim", books_["knots"]);
  const std::string guide_index = Index(fieldguide::kArchiveName);
  const std::string index = Index("knots.zim");
  // The side files are written by hand, so that the deletion surely has both of them to remove.
  for (const char* suffix : {"-wal", "-shm"}) {
    ASSERT_TRUE(WriteFileAtomic(index + suffix, "x").ok());
  }
  Start();
  // The field guide stays, with its index.
  Answer guide = Send("DELETE", "/api/books/brindlemarsh-field-guide");
  EXPECT_EQ(guide.status, 403);
  EXPECT_EQ(guide.body, "This book is built in and cannot be deleted.\n");
  EXPECT_TRUE(Exists(ZimFile(fieldguide::kArchiveName)));
  EXPECT_TRUE(Exists(guide_index));
  // An id names a book, never a path.
  for (const char* id :
       {"nope", "..%2Fknots", "knots.zim", "..%2Fzim%2Fknots.zim"}) {
    // The encoded slashes reach the server as part of the id. "knots.zim" is refused as well,
    // because the id of the book is "knots" and not its file name.
    EXPECT_EQ(Send("DELETE", std::string("/api/books/") + id).status, 404)
        << id;
  }

  // Checked before the real deletion, to show that none of the refused requests removed the book.
  EXPECT_TRUE(Exists(ZimFile("knots.zim")));

  Answer a = Send("DELETE", "/api/books/knots");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  for (const std::string& f :
       {ZimFile("knots.zim"), index, index + "-wal", index + "-shm"}) {
    EXPECT_FALSE(Exists(f)) << f;
  }
  // The library was opened again without it.
  EXPECT_EQ(srv_->library()->Book("knots"), nullptr);
  EXPECT_NE(srv_->library()->Book("brindlemarsh-field-guide"), nullptr);
  // With the file gone and no part left, the pack can be fetched again. Were the file still there
  // but unlisted, this would be "checking".
  EXPECT_EQ(PackOf("knots")["state"], "available");
  EXPECT_EQ(Send("DELETE", "/api/books/knots").status, 404);
}

TEST_F(LibraryPageTest, ABookOutsideTheZimFolderIsNeverDeleted) {
  // A library handed over from another folder: its books are not the
  // server's to delete.
  const std::string other = tmp_.File("elsewhere");
  ASSERT_TRUE(MakeDirs(other, 0755).ok());
  ASSERT_TRUE(
      WriteFileAtomic(other + "/knots.zim", books_["knots"], {.mode = 0644})
          .ok());
  // The index folder is the server's own; only the books come from elsewhere.
  auto lib = library::Open(other, cfg_.IndexDir());
  ASSERT_TRUE(lib.ok());
  // Calls the base class directly, because the fixture's own Start has no parameter for a ready
  // library.
  PackServerTest::Start(packs_, {}, std::nullopt, *lib);
  // The book is listed, its file exists and it is not the field guide, so the 403 can come only
  // from the comparison of the folders.
  EXPECT_EQ(Send("DELETE", "/api/books/knots").status, 403);
  EXPECT_TRUE(Exists(other + "/knots.zim"));
}

TEST_F(LibraryPageTest, DeletingAMap) {
  // Only Offers matters here: it reports one map, "busy", as downloading for as long as the server
  // runs.
  struct MapStore : DeviceStore {
    Result<void> Get(const std::string&) override { return Ok(); }
    std::vector<DeviceOffer> Offers() override {
      DeviceOffer o;
      o.id = "busy";
      o.state = "downloading";
      return {o};
    }
  };
  App app;
  app.map_store = std::make_shared<MapStore>();
  Start(std::move(app));
  const std::string maps = cfg_.MapDir();
  // A folder with the ending of a map, to show that a matching name is not enough.
  ASSERT_TRUE(MakeDirs(maps + "/folder.pmtiles", 0755).ok());
  // The busy and the hidden map both exist on disk, so their refusals come from the download state
  // and from the name, not from a missing file.
  for (const char* f : {"city.pmtiles", "busy.pmtiles", ".hidden.pmtiles"}) {
    ASSERT_TRUE(WriteFileAtomic(maps + "/" + f, "tiles").ok());
  }
  struct Case {
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {".hidden", 404, "404 page not found\n"},  // not a valid map name
      {"missing", 404, "404 page not found\n"},
      {"folder", 404, "404 page not found\n"},
      {"busy", 409, "This map is downloading.\n"},
      {"city", 204, ""},
  };
  for (const Case& c : cases) {
    Answer a = Send("DELETE", "/api/maps/" + c.id);
    EXPECT_EQ(a.status, c.status) << c.id;
    EXPECT_EQ(a.body, c.body) << c.id;
  }
  EXPECT_FALSE(Exists(maps + "/city.pmtiles"));
  EXPECT_TRUE(Exists(maps + "/busy.pmtiles"));
  EXPECT_TRUE(Exists(maps + "/.hidden.pmtiles"));
}

TEST_F(LibraryPageTest, DeletingAHostModel) {
  // A store without deletion: the server's cast to DeviceDeleter gives null for it.
  struct Store : DeviceStore {
    Result<void> Get(const std::string&) override { return Ok(); }
    std::vector<DeviceOffer> Offers() override { return {}; }
  };
  // Implements both interfaces in one object, which is what lets the server, holding a
  // DeviceStore, find the deletion by a cast.
  struct Deleter : Store, DeviceDeleter {
    Result<void> Delete(const std::string& id) override {
      // Copies the sentinel's text but does not carry the sentinel itself, so Is does not
      // recognise it.
      if (id == "gone") return Error("store: gone: " + ErrNoSuchFile.text());
      // Passes the sentinel as the cause, so Is finds it although the text has a prefix.
      if (id == "wrapped") return Error("store: " + id, ErrNoSuchFile);
      if (id == "busy") return Error("The model is in use.");
      deleted.push_back(id);
      return Ok();
    }
    std::vector<std::string> deleted;
  };
  // This server has no store at all, the other way to reach the 404.
  Start();
  EXPECT_EQ(Send("DELETE", "/api/device-models/m").status, 404);
  App plain;
  plain.store = std::make_shared<Store>();
  Start(std::move(plain));
  EXPECT_EQ(Send("DELETE", "/api/device-models/m").status, 404);

  // The test keeps its own pointer, to read the deleted ids after the app has been moved into the
  // server.
  auto store = std::make_shared<Deleter>();
  App app;
  app.store = store;
  Start(std::move(app));
  EXPECT_EQ(Send("DELETE", "/api/device-models/m").status, 204);
  EXPECT_EQ(Send("DELETE", "/api/device-models/wrapped").status, 404);
  // Only the error value counts, not a text that looks like it.
  EXPECT_EQ(Send("DELETE", "/api/device-models/gone").status, 409);
  Answer busy = Send("DELETE", "/api/device-models/busy");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "The model is in use.\n");
  // The failing ids return before they are recorded, so one entry means that one deletion was
  // carried out.
  EXPECT_THAT(store->deleted, ElementsAre("m"));
}

}  // namespace
}  // namespace brm::server
