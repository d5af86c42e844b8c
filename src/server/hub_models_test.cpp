// The model hub's endpoints against the fake hub: search, a repository's
// files, adding (refusals, the record, the queue), the states of the model
// list and deleting.
#include "server/hub_models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/digest.h"
#include "base/files.h"
#include "base/url.h"
#include "fetch/errors.h"
#include "server/testing/hub_server.h"

namespace brm::server {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::HubServerTest;
using testing::kTinyQ4;
using testing::kTinyQ8;
using testing::kTinyRepo;
using testing::TinyQ4Bytes;

// The id is "hf/", the repo and the file name joined by slashes, so a request that carries it in
// its path has to run it through PathEscape first.
constexpr char kQ4ID[] = "hf/maker/Tiny-GGUF/tiny-Q4_K_M.gguf";
// The closing newline is part of the answer's body; the tests compare whole bodies, so it must
// stay.
constexpr char kOffline[] =
    "You are offline. Connect to the internet to download.\n";

// Hex SHA-256 as the records store it. value() takes for granted that hashing worked.
std::string Sha(const std::string& bytes) { return Sha256Hex(bytes).value(); }

// Fills the fake hub with the repos that the tests need besides kTinyRepo, one for each kind of
// refusal or notice. The constructor runs before each test body, so the repos are there before
// Start(). Store() and Put() lay out records and files directly, without the add endpoint, for
// states that are hard to reach through requests.
class HubModelsTest : public HubServerTest {
 protected:
  HubModelsTest() {
    // It does hold a GGUF file, so the empty file list and the refusal in the tests below can come
    // only from its being gated.
    hub_.AddRepo({.id = "maker/Gated-GGUF",
                  .gated = "manual",
                  .files = {{.name = "g-Q4_K_M.gguf", .content = "GGUFg"}}});
    hub_.AddRepo({.id = "maker/notes",
                  .files = {{.name = "notes.md", .content = "hi"}}});
    // Its 99 downloads rank it below kTinyRepo's 1234 in a search for "tiny", and its name makes
    // it the one that an embedding host must hide.
    hub_.AddRepo({.id = "maker/Tiny-Uncensored-GGUF",
                  .downloads = 99,
                  .files = {{.name = "u-Q4_K_M.gguf", .content = "GGUFu"}}});
    // Three files that cannot be added: one part of a split model, one not stored through LFS, and
    // one that declares 5,000,000,000 bytes while its content is 4 bytes, so that size checks can
    // be tested without a large file.
    hub_.AddRepo(
        {.id = "maker/Odd-GGUF",
         .files = {{.name = "odd-00001-of-00002.gguf", .content = "GGUF1"},
                   {.name = "nohash.gguf", .content = "GGUF", .lfs = false},
                   {.name = "big-Q4_K_M.gguf",
                    .content = "GGUF",
                    .size = int64_t{5'000'000'000}}}});
  }

  // A record as the add endpoint writes it, added at `added`.
  usermodels::Record Record(const std::string& file, Time added) {
    // Size and hash are those of TinyQ4Bytes() whatever the file name, so a file written with
    // these 40 bytes counts as complete. Maker, quant, licence and ollama_digest stay empty; the
    // tag is made up here and differs from what hf::Tag gives.
    usermodels::Record r;
    r.id = usermodels::ID(kTinyRepo, file);
    r.repo = kTinyRepo;
    r.name = file;
    r.file = usermodels::FileName(kTinyRepo, file);
    r.url = "https://huggingface.co/" + std::string(kTinyRepo) +
            "/resolve/main/" + file;
    r.size = 40;
    r.sha256 = Sha(TinyQ4Bytes());
    r.added = added;
    r.ollama = "brm-hf-maker-tiny:" + file;
    return r;
  }
  // Replaces the whole list: the update function ignores the records it is handed. A failed ASSERT
  // leaves only this helper, not the calling test.
  void Store(std::vector<usermodels::Record> records) {
    ASSERT_TRUE(
        usermodels::Update(cfg_.data, [&](auto) { return records; }).ok());
  }
  void Put(const std::string& path, const std::string& bytes) {
    // The models' directory may not exist yet, since tests put files there before Start().
    ASSERT_TRUE(MakeDirs(usermodels::Dir(cfg_.data), 0700).ok());
    ASSERT_TRUE(WriteFileAtomic(path, bytes).ok());
  }
  // The raw text of the download manager's file, or "" when it cannot be read. Tests compare it
  // literally, so its exact JSON spacing matters.
  std::string Wanted() {
    return ReadFile(JoinPath({cfg_.data, "downloads.json"})).value_or("");
  }
};

TEST_F(HubModelsTest, SearchAnswersAndRefusals) {
  Start();
  // Escaped because the link's own colon and slashes travel inside a query parameter. The expected
  // answer names just the repo, without "/tree/main".
  const std::string link =
      QueryEscape("https://huggingface.co/maker/Tiny-GGUF/tree/main");
  // Queries are appended to the URL as they stand, so they are written already escaped: "%20%09"
  // is a space and a tab and counts as nothing typed, and each "+" is a space that gets trimmed.
  // The length limit lies between 200 characters, which are searched, and 201, which are refused.
  struct Case {
    std::string query;
    int status;
    std::string body;
    bool asks_hub;
  } cases[] = {
      {"", 400, "Type a model name or a Hugging Face link.\n", false},
      {"%20%09", 400, "Type a model name or a Hugging Face link.\n", false},
      {std::string(201, 'x'), 400,
       "Type a model name or a Hugging Face link.\n", false},
      {std::string(200, 'x'), 200, "{\"results\":[]}\n", true},
      // A pasted link or id names the repo without a search.
      {link, 200, "{\"repo\":\"maker/Tiny-GGUF\",\"results\":[]}\n", false},
      {"+maker/notes+", 200, "{\"repo\":\"maker/notes\",\"results\":[]}\n",
       false},
  };
  for (const Case& c : cases) {
    // Forgets the requests of the case before, so that the check below sees only this one's. The
    // repos stay: the search for "tiny" after the loop still finds them.
    hub_.Clear();
    Answer a = Send("GET", "/api/hf/search?q=" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
    // Refused text and pasted ids must be settled without any request to the hub; only a real
    // search may cause one.
    EXPECT_EQ(hub_.Requests().empty(), !c.asks_hub) << c.query;
  }

  Answer a = Send("GET", "/api/hf/search?q=tiny");
  ASSERT_EQ(a.status, 200);
  auto v = json::Parse(a.body);
  ASSERT_TRUE(v.ok());
  std::vector<std::string> ids;
  for (const json::Value& r : (*v)["results"]) ids.push_back(r["id"]);
  EXPECT_THAT(ids,
              ElementsAre("maker/Tiny-GGUF", "maker/Tiny-Uncensored-GGUF"));
  EXPECT_EQ((*v)["results"][0]["downloads"], 1234);
}

TEST_F(HubModelsTest, HostHidesUncensoredAndOfflineRefuses) {
  // Captured by reference in the network callback, so the test can go offline later without
  // starting the server again.
  bool offline = false;
  Start({.host = "brindlemarsh.app",
         .network = [&] { return NetworkState{.offline = offline}; }});
  Answer a = Send("GET", "/api/hf/search?q=tiny");
  ASSERT_EQ(a.status, 200) << a.body;
  auto v = json::Parse(a.body);
  ASSERT_TRUE(v.ok());
  // The uncensored repo is filtered from the results, and the two requests that follow show that
  // naming it directly, to view or to add, is refused as well.
  ASSERT_EQ((*v)["results"].size(), 1u) << a.body;
  EXPECT_EQ((*v)["results"][0]["id"], "maker/Tiny-GGUF");
  a = Send("GET", "/api/hf/repos/maker/Tiny-Uncensored-GGUF");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Uncensored models are on the desktop app only.\n");
  a = Add("maker/Tiny-Uncensored-GGUF", "u-Q4_K_M.gguf");
  EXPECT_EQ(a.status, 403);

  offline = true;
  hub_.Clear();
  // The braced list sends all three requests, in order, before the loop body first runs. They
  // therefore all fall between Clear() and the check that the hub was never asked.
  for (const Answer& off : {Send("GET", "/api/hf/search?q=tiny"),
                            Send("GET", "/api/hf/repos/maker/Tiny-GGUF"),
                            Add(kTinyRepo, kTinyQ4)}) {
    EXPECT_EQ(off.status, 409);
    EXPECT_EQ(off.body, kOffline);
  }
  EXPECT_TRUE(hub_.Requests().empty());
  // The model list still answers while offline, since it is worked out from local records; only
  // the flag changes.
  EXPECT_EQ(Models()["offline"], true);
}

TEST_F(HubModelsTest, HubFailuresKeepTheirSentence) {
  Start();
  // The hub's status is translated, not passed on: 401 and 403 both become 403, 429 becomes 503
  // and 500 becomes 502.
  struct Case {
    int hub_status;
    int status;
  } cases[] = {{401, 403}, {403, 403}, {404, 404}, {429, 503}, {500, 502}};
  for (const Case& c : cases) {
    hub_.Clear();
    // The hub's error body carries a marker word, which must not turn up in what the user is
    // shown.
    hub_.Answer("/api/models", c.hub_status, "{\"error\":\"secret detail\"}");
    Answer a = Send("GET", "/api/hf/search?q=tiny");
    EXPECT_EQ(a.status, c.status) << c.hub_status;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << a.body;
  }
  hub_.Clear();
  hub_.Answer("/api/models", 429, "{}");
  EXPECT_EQ(Send("GET", "/api/hf/search?q=tiny").body,
            "Hugging Face is busy. Try again in a minute.\n");
}

TEST_F(HubModelsTest, RepoViewJudgesEachFile) {
  // 16 GiB, far more than either tiny file needs, so the verdict is "ok".
  Start({.memory = [] { return int64_t{16} << 30; }});
  Answer a = Send("GET", "/api/hf/repos/maker/Tiny-GGUF");
  ASSERT_EQ(a.status, 200) << a.body;
  auto v = json::Parse(a.body);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["repo"], kTinyRepo);
  EXPECT_EQ((*v)["maker"], "maker");
  // The member is left out when there is nothing to say, rather than sent as an empty string.
  EXPECT_FALSE(v->contains("notice"));
  ASSERT_EQ((*v)["files"].size(), 2u) << a.body;
  // Smallest first; the Q4_K_M file is the one recommended.
  const json::Value& q4 = (*v)["files"][0];
  EXPECT_EQ(q4["file"], kTinyQ4);
  EXPECT_EQ(q4["name"], hf::Name(kTinyRepo, kTinyQ4));
  EXPECT_EQ(q4["state"], "ok");
  EXPECT_EQ(q4["recommended"], true);
  // The need is the file size plus an overhead of 1 GiB: 40 + 1,073,741,824 = 1,073,741,864 bytes.
  EXPECT_EQ(q4["need"], 40 + (int64_t{1} << 30));
  EXPECT_EQ((*v)["files"][1]["recommended"], false);

  // A repo that exists but offers nothing answers 200 with a notice and no files; a repo that
  // cannot be found answers 404 with plain text.
  struct Case {
    std::string path;
    int status;
    std::string notice;  // for 200
    std::string body;    // for a refusal
  } cases[] = {
      {"/api/hf/repos/maker/Gated-GGUF", 200,
       "This model needs a Hugging Face account. Brindlemarsh does not sign "
       "in.",
       ""},
      {"/api/hf/repos/maker/notes", 200, "No GGUF file in this repo.", ""},
      {"/api/hf/repos/bad%20owner/x", 404, "",
       "No repo bad owner/x on Hugging Face.\n"},
      {"/api/hf/repos/maker/Missing", 404, "",
       "No repo maker/Missing on Hugging Face.\n"},
  };
  for (const Case& c : cases) {
    a = Send("GET", c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.status != 200) {
      EXPECT_EQ(a.body, c.body) << c.path;
      continue;
    }
    v = json::Parse(a.body);
    ASSERT_TRUE(v.ok()) << c.path;
    EXPECT_EQ((*v)["notice"], c.notice) << c.path;
    // An empty array, not null, unlike "models" in the list of added models.
    EXPECT_EQ((*v)["files"], json::Value::array()) << c.path;
  }
}

TEST_F(HubModelsTest, AddRefusals) {
  // 1,000,000,000 bytes free against a file of 5,000,000,000 gives the text "Needs 5.0 GB, 1.0 GB
  // free.", so sizes are shown in decimal units. With 64 GiB of memory, disk space is the only
  // thing lacking.
  int64_t free = int64_t{1'000'000'000};
  int64_t memory = int64_t{64} << 30;
  Start({.free_space = [&] { return free; }, .memory = [&] { return memory; }});
  // The confirmation is always given here, so a case built with this body is refused for the
  // reason it is named after.
  auto body = [](const std::string& repo, const std::string& file) {
    return json::Dump(
        json::Value{{"repo", repo}, {"file", file}, {"acknowledged", true}});
  };
  // The "not JSON" case sends a valid body under the wrong content type, and "too long" puts 5000
  // spaces before a valid body, so only the type and the length can be what is refused. The texts
  // leave out the newline, which the loop adds.
  struct Case {
    std::string name;
    std::string body;
    std::string type;
    int status;
    std::string text;
  } cases[] = {
      {"not confirmed",
       R"({"repo":"maker/Tiny-GGUF","file":"tiny-Q4_K_M.gguf"})",
       "application/json", 400,
       "Read the warning and confirm the download first."},
      {"confirmation not a bool",
       R"({"repo":"maker/Tiny-GGUF","file":"x","acknowledged":"true"})",
       "application/json", 400, "bad request"},
      {"not JSON", body(kTinyRepo, kTinyQ4), "text/plain", 400, "bad request"},
      {"broken JSON", "{\"repo\":", "application/json", 400, "bad request"},
      {"too long", std::string(5000, ' ') + body(kTinyRepo, kTinyQ4),
       "application/json", 400, "bad request"},
      {"bad repo", body("not a repo", "x.gguf"), "application/json", 404,
       "No repo not a repo on Hugging Face."},
      {"gated", body("maker/Gated-GGUF", "g-Q4_K_M.gguf"), "application/json",
       422,
       "This model needs a Hugging Face account. Brindlemarsh does not sign "
       "in."},
      {"no such file", body(kTinyRepo, "README.md"), "application/json", 404,
       "No GGUF file README.md in maker/Tiny-GGUF."},
      {"no space", body("maker/Odd-GGUF", "big-Q4_K_M.gguf"),
       "application/json", 507, "Needs 5.0 GB, 1.0 GB free."},
  };
  for (const Case& c : cases) {
    Answer a = Post("/api/hf/models", c.body, c.type);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.text + "\n") << c.name;
  }
  // The states other than "ok" and "no_space" answer 422 with the reason.
  free = int64_t{100'000'000'000};
  // Disk space is now ample at 100 GB, so the big file that answered 507 above is refused for
  // memory instead, with 422.
  memory = 1000;
  for (const std::string& file :
       {"odd-00001-of-00002.gguf", "nohash.gguf", "big-Q4_K_M.gguf"}) {
    Answer a = Add("maker/Odd-GGUF", file);
    EXPECT_EQ(a.status, 422) << file;
    EXPECT_FALSE(a.body.empty()) << file;
  }
  // A refusal must leave no trace: no record in the list and no download started.
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(gate_.Started().size(), 0u);
}

TEST_F(HubModelsTest, AddStoresTheRecordAndQueuesTheDownload) {
  Start();
  Answer a = Add(kTinyRepo, kTinyQ4);
  // 202, not 200: the record is stored by now, but the download goes on after the answer.
  ASSERT_EQ(a.status, 202) << a.body;
  EXPECT_EQ(a.body, std::string("{\"id\":\"") + kQ4ID + "\"}\n");
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(a.headers.Has("Cache-Control"));

  std::vector<usermodels::Record> list = Records();
  ASSERT_EQ(list.size(), 1u);
  const usermodels::Record& r = list[0];
  EXPECT_EQ(r.id, kQ4ID);
  EXPECT_EQ(r.repo, kTinyRepo);
  EXPECT_EQ(r.maker, "maker");
  EXPECT_EQ(r.name, "Tiny Q4_K_M");
  EXPECT_EQ(r.quant, "Q4_K_M");
  // Repo and file are joined with "--" in place of slashes, which gives one flat file name.
  EXPECT_EQ(r.file, "maker--Tiny-GGUF--tiny-Q4_K_M.gguf");
  EXPECT_EQ(r.url,
            "https://huggingface.co/maker/Tiny-GGUF/resolve/main/"
            "tiny-Q4_K_M.gguf");
  EXPECT_EQ(r.size, 40);
  EXPECT_EQ(r.sha256, Sha(TinyQ4Bytes()));
  EXPECT_EQ(r.licence, hf::Licence("apache-2.0", ""));
  EXPECT_EQ(r.ollama, hf::Tag(kTinyRepo, kTinyQ4));
  // Stays empty until the import into the model server has succeeded; a digest is what marks a
  // desktop model as installed.
  EXPECT_TRUE(r.ollama_digest.empty());
  EXPECT_LT(Time::Now().Sub(r.added), std::chrono::seconds(10));

  // The download starts outside the request, so the test waits for it; until then the state could
  // still be "queued".
  ASSERT_TRUE(gate_.WaitStarts(kQ4ID));
  EXPECT_EQ(ModelOf(kQ4ID)["state"], "downloading");
  gate_.Report(kQ4ID, 10);
  // Polled, because reported progress need not be visible in the list at once.
  ASSERT_TRUE(WaitUntil([&] { return ModelOf(kQ4ID)["have"] == 10; }));
  EXPECT_EQ(ModelOf(kQ4ID)["state"], "downloading");
  EXPECT_EQ(Wanted(), std::string("[\"") + kQ4ID + "\"]");

  // A second model waits its turn behind the first.
  ASSERT_EQ(Add(kTinyRepo, kTinyQ8).status, 202);
  // The gate still holds the first download open, so this one cannot start, and its state is
  // certain.
  EXPECT_EQ(ModelOf(usermodels::ID(kTinyRepo, kTinyQ8))["state"], "queued");
  // Deleting is refused for the running download and for the queued one alike; neither the partial
  // file nor a record may be lost by trying.
  EXPECT_EQ(Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID)).status, 409);
  EXPECT_EQ(Send("DELETE", "/api/hf/models/" +
                               PathEscape(usermodels::ID(kTinyRepo, kTinyQ8)))
                .status,
            409);
  EXPECT_TRUE(Exists(ModelFile(kTinyRepo, kTinyQ4) + ".part"));
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(HubModelsTest, AddFieldsFromTheQuery) {
  Start();
  const std::string target =
      "/api/hf/models?repo=maker%2FTiny-GGUF&file=" + std::string(kTinyQ4) +
      "&acknowledged=";
  // Only the word "true" confirms: "1" is refused just as a missing confirmation is.
  Answer a = Post(target + "1", "", "");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Read the warning and confirm the download first.\n");
  a = Post(target + "true", "", "");
  EXPECT_EQ(a.status, 202) << a.body;
  EXPECT_TRUE(gate_.WaitStarts(kQ4ID));
}

TEST_F(HubModelsTest, AddingAgainKeepsOneRecord) {
  Start();
  // Imported once: the digest is stored and the file gone.
  usermodels::Record first =
      Record(kTinyQ4, Time::Now().Add(-std::chrono::hours(5)));
  // The tag the add endpoint itself would give, in place of the made-up one from Record().
  first.ollama = hf::Tag(kTinyRepo, kTinyQ4);
  first.ollama_digest = "abc";
  Store({first});

  ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
  std::vector<usermodels::Record> list = Records();
  ASSERT_EQ(list.size(), 1u);
  // The hub's file still has the stored size and hash, so adding it again keeps the time and the
  // digest.
  EXPECT_EQ(list[0].added, first.added);
  EXPECT_EQ(list[0].ollama_digest, "abc");
  EXPECT_EQ(list[0].maker, "maker");  // the rest comes from the hub again
  EXPECT_EQ(ModelOf(kQ4ID)["state"], "installed");
  // The digest already marks the model as installed, so nothing is downloaded although the file is
  // gone.
  EXPECT_TRUE(gate_.Started().empty());

  // The hub's file changed: a new record in the same place, downloaded anew.
  hub_.AddRepo({.id = kTinyRepo,
                .author = "maker",
                .files = {{.name = kTinyQ4, .content = TinyQ4Bytes() + "!"}}});
  // The file is now one byte longer, 41 instead of 40, and its hash differs. The old digest would
  // describe another file, so it is dropped along with the old time, and the download starts.
  ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
  list = Records();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].added, first.added);
  EXPECT_TRUE(list[0].ollama_digest.empty());
  EXPECT_EQ(list[0].size, 41);
  EXPECT_TRUE(gate_.WaitStarts(kQ4ID));
}

TEST_F(HubModelsTest, ListedStates) {
  const Time now = Time::Now();
  // Well past the minute or so for which a record without any file is kept, so the records with
  // this time survive only through a file or a digest.
  const Time old = now.Add(-std::chrono::minutes(5));
  // 59 and 61 seconds straddle the age at which a record with nothing on disk is dropped. The
  // first leaves the test about a second to reach the listing before it is too old as well.
  usermodels::Record fresh =
      Record("fresh.gguf", now.Add(-std::chrono::seconds(59)));
  usermodels::Record stale =
      Record("stale.gguf", now.Add(-std::chrono::seconds(61)));
  usermodels::Record partial = Record("partial.gguf", old);
  usermodels::Record host_dl = Record("dl.gguf", old);
  usermodels::Record waiting = Record("waiting.gguf", old);
  usermodels::Record imported = Record("imported.gguf", old);
  imported.ollama_digest = "d1";
  Store({fresh, stale, partial, host_dl, waiting, imported});
  Put(ModelFile(kTinyRepo, "partial.gguf") + ".part", "0123456789");
  Put(ModelFile(kTinyRepo, "dl.gguf") + ".dl", "0123");
  Put(ModelFile(kTinyRepo, "waiting.gguf"), TinyQ4Bytes());
  Start();

  json::Value all = Models();
  EXPECT_EQ(all["offline"], false);
  std::map<std::string, std::string> states;
  std::map<std::string, int64_t> have;
  for (const json::Value& m : all["models"]) {
    states[m["id"]] = m["state"];
    have[m["id"]] = m["have"];
  }
  // Comparing the whole map also proves that the stale record is missing, not merely in another
  // state.
  EXPECT_EQ(states,
            (std::map<std::string, std::string>{{fresh.id, "available"},
                                                {partial.id, "available"},
                                                {host_dl.id, "available"},
                                                {waiting.id, "waiting"},
                                                {imported.id, "installed"}}));
  EXPECT_EQ(have[partial.id], 10);
  // The 4 bytes in the ".dl" file keep the record listed but are not counted as present here,
  // unlike the 10 bytes in the ".part" file.
  EXPECT_EQ(have[host_dl.id], 0);
  EXPECT_EQ(have[waiting.id], 40);
  // No file exists for this one; an imported model reports the record's size.
  EXPECT_EQ(have[imported.id], 40);
  // The file is complete but has no digest, so it still has to be imported.
  EXPECT_EQ(ModelOf(waiting.id)["error"], "Waiting for Ollama");
  EXPECT_FALSE(ModelOf(fresh.id).contains("error"));
  // Every member of the record comes first.
  EXPECT_EQ(ModelOf(imported.id)["ollama_digest"], "d1");
  // The stale record is gone from the file too.
  std::vector<std::string> ids;
  // Read after the listing request, which itself wrote the shortened list back. The remaining
  // records keep the order they were stored in.
  for (const usermodels::Record& r : Records()) ids.push_back(r.id);
  EXPECT_THAT(ids, ElementsAre(fresh.id, partial.id, host_dl.id, waiting.id,
                               imported.id));
}

TEST_F(HubModelsTest, HostStatesFollowTheFile) {
  usermodels::Record r =
      Record(kTinyQ4, Time::Now().Add(-std::chrono::hours(1)));
  // Inside a host there is no import, so the record carries no tag.
  r.ollama.clear();
  Store({r});
  Put(ModelFile(kTinyRepo, kTinyQ4), TinyQ4Bytes());
  Start({.host = "brindlemarsh.app"});
  // The same complete file without a digest is "waiting" on the desktop; here its presence alone
  // is enough.
  EXPECT_EQ(ModelOf(r.id)["state"], "installed");
  EXPECT_EQ(Send("GET", "/api/hf/models").body.find("\"models\":null"),
            std::string::npos);
  // A record without any model file is listed as nothing at all.
  ASSERT_TRUE(usermodels::Update(cfg_.data, [](auto) {
                return std::vector<usermodels::Record>{};
              }).ok());
  // The model file is still on disk, but rows come from the records, not from the directory. With
  // no rows the member is null, not an empty array.
  EXPECT_EQ(Send("GET", "/api/hf/models").body,
            "{\"models\":null,\"offline\":false}\n");
}

TEST_F(HubModelsTest, FailedDownloadIsListedWithItsText) {
  Start();
  ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
  ASSERT_TRUE(gate_.WaitStarts(kQ4ID));
  // Reported before the failure, so that the row can show that the 5 bytes are kept.
  gate_.Report(kQ4ID, 5);
  // A 403 during the download gets the same sentence as a gated repo does when it is added.
  gate_.Fail(
      kQ4ID,
      fetch::StatusError{.code = 403, .status = "403 Forbidden"}.ToError());
  ASSERT_TRUE(WaitModelState(kQ4ID, "failed"));
  const json::Value m = ModelOf(kQ4ID);
  EXPECT_EQ(m["error"],
            "This model needs a Hugging Face account. Brindlemarsh does not "
            "sign in.");
  EXPECT_EQ(m["have"], 5);
  // Adding again resumes it.
  ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
  // Waits for the second start; the first one has already been counted above.
  EXPECT_TRUE(gate_.WaitStarts(kQ4ID, 2));
}

TEST_F(HubModelsTest, DeleteRemovesFilesAndRecord) {
  Start();
  // An id without a record gets the plain 404 page.
  EXPECT_EQ(Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID)).body,
            "404 page not found\n");
  ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
  ASSERT_TRUE(gate_.WaitStarts(kQ4ID));
  gate_.Report(kQ4ID, 10);
  ASSERT_TRUE(WaitUntil([&] { return ModelOf(kQ4ID)["have"] == 10; }));
  Answer a = Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "Cancel the download first.\n");
  EXPECT_TRUE(Exists(ModelFile(kTinyRepo, kTinyQ4) + ".part"));

  // Paused, the partial file stays and the model is offered to resume.
  ASSERT_EQ(
      Send("POST", "/api/packs/" + PathEscape(kQ4ID) + "/cancel?keep=1").status,
      202);
  // The cancel request answers 202 before the download has necessarily stopped, and deleting is
  // refused until it has.
  ASSERT_TRUE(WaitModelState(kQ4ID, "available"));
  EXPECT_EQ(ModelOf(kQ4ID)["have"], 10);
  a = Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID));
  EXPECT_EQ(a.status, 204) << a.body;
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(Exists(ModelFile(kTinyRepo, kTinyQ4) + ".part"));
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(Wanted(), "[]");
}

TEST_F(HubModelsTest, DeleteRemovesTheImportedModel) {
  usermodels::Record r = Record(kTinyQ4, Time::Now());
  r.ollama_digest = "d1";
  Store({r});
  Start();
  // The record may go only once the model server no longer has the model. A refusal keeps it, so
  // that the user can try again; a model that is already gone counts as deleted.
  struct Case {
    std::string name;
    bool listed;  // the model server has the model
    int failure;  // the status the model server answers instead, or 0
    int status;
  } cases[] = {
      {"refused", true, 500, 502},
      {"deleted", true, 0, 204},
      {"already gone", false, 0, 204},
  };
  for (const Case& c : cases) {
    // The successful cases remove the record and the first leaves its model behind, so both are
    // set up anew each time. Clear() also lifts the failure set by the case before.
    Store({r});
    ollama_.Clear();
    ollama_.RemoveModel(r.ollama);
    if (c.listed) ollama_.AddModel(r.ollama);
    if (c.failure != 0) ollama_.Fail("/api/delete", c.failure, "{}");
    Answer a = Send("DELETE", "/api/hf/models/" + PathEscape(r.id));
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    // The model server is asked even when it no longer has the model; its answer decides, not an
    // earlier look.
    EXPECT_EQ(ollama_.RequestsTo("/api/delete").size(), 1u) << c.name;
    if (c.status == 502) {
      EXPECT_EQ(a.body, "Ollama could not delete " + r.ollama +
                            ". Start Ollama and try again.\n");
      EXPECT_EQ(Records().size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(ollama_.ModelNames().empty()) << c.name;
      EXPECT_TRUE(Records().empty()) << c.name;
    }
  }
}

TEST(HubModels, IsGGUF) {
  testutil::TempDir tmp;
  // Covers bytes after the mark, a file one byte too short, an empty file and lower case, which
  // does not match. The escape in "GGUF\x03rest" ends before the "r", which is not a hex digit.
  struct Case {
    std::string bytes;
    bool gguf;
  } cases[] = {{"GGUF", true}, {"GGUF\x03rest", true}, {"GGU", false},
               {"", false},    {"gguf", false},        {"<html>", false}};
  for (const Case& c : cases) {
    // Each case replaces the same file, so no bytes of an earlier one remain.
    const std::string path = JoinPath({tmp.path(), "f"});
    ASSERT_TRUE(WriteFileAtomic(path, c.bytes).ok());
    EXPECT_EQ(IsGGUF(path), c.gguf) << c.bytes;
  }
  EXPECT_FALSE(IsGGUF(JoinPath({tmp.path(), "missing"})));
}

}  // namespace
}  // namespace brm::server
