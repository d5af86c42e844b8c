// The hub client against the fake hub over TLS on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fetch/client.h"
#include "hf/hf.h"
#include "hf/testing/fake_hub.h"

namespace brm::hf {
namespace {

using ::testing::ElementsAre;
using testing::FakeHub;
using ::testing::Field;
using testing::HubFile;
using testing::HubRepo;

// The hub Error of a failed result, or {"<no hub error>", -1}.
template <typename T>
Error HubErrorOf(const brm::Result<T>& r) {
  // The code -1 is no HTTP status and not the 0 of a failed transfer, so a wrong kind of result
  // cannot match an expected hub error. The bracketed text then shows what came instead.
  if (r.ok()) return {"<ok>", -1};
  const Error* e = IsError(r.error());
  if (e == nullptr) return {"<no hub error: " + r.error().text() + ">", -1};
  // The message a caller prints and the text in the payload must agree, since HubError sets both.
  EXPECT_EQ(r.error().text(), e->text);
  return *e;
}

// Compares text and code only; the cause of the error is not looked at.
MATCHER_P2(IsHubError, text, code, "") {
  return arg.text == text && arg.code == code;
}

// GoogleTest builds a new fixture for each test, so repositories, canned answers and recorded
// requests do not carry over. The client's version is global and does.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file stands for a rule of the listing. Of the ten entries six remain: the README, the
    // "mmproj" file, the folder and the file inside it drop out. ".GGUF" in capitals counts, two
    // files share the size 5, and one declares 9000000000 bytes, more than 32 bits can hold.
    hub_.AddRepo(
        {.id = "bartowski/Granite-GGUF",
         .author = "bartowski",
         .card_data = {{"license", "apache-2.0"}},
         .downloads = 500,
         .files = {{.name = "Granite-Q8_0.gguf", .content = "GGUF8888"},
                   {.name = "Granite-Q4_K_M.gguf", .content = "GGUF4"},
                   {.name = "README.md", .content = "# hi", .lfs = false},
                   {.name = "mmproj-Granite-f16.gguf", .content = "x"},
                   {.name = "sub", .directory = true},
                   {.name = "sub/inner.gguf", .content = "GGUF"},
                   {.name = "Granite-F16.GGUF",
                    .content = "GGUF",
                    .size = 9000000000},
                   {.name = "small.gguf", .content = "GGUF", .lfs = false},
                   {.name = "bad-oid-Q2_K.gguf",
                    .content = "GGUF22",
                    .oid = "ABCDEF"},
                   {.name = "same-size.gguf", .content = "GGUF9"}}});
    // It has no author, so the client must take it from the id. Added second but with more
    // downloads, it must come first in a search.
    hub_.AddRepo({.id = "someone/granite-tiny-gguf",
                  .downloads = 900,
                  .files = {{.name = "t.gguf", .content = "GGUF"}}});
    hub_.AddRepo({.id = "other/granite-notes",  // no GGUF file: not found
                  .downloads = 10000,
                  .files = {{.name = "notes.txt", .content = "x"}}});
  }
  Context ctx_ = Context::Background();
  FakeHub hub_;
};

TEST_F(HubTest, SearchAsksForGGUFReposAndKeepsTheHubsOrder) {
  // The blank and the "&" are there for the check of the escaped query further down.
  auto hits = Search(ctx_, "granite q&a");
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  EXPECT_TRUE(hits->empty());  // nothing holds that text

  hits = Search(ctx_, "GRANITE");
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  // Ordered by downloads, 900 before 500. The notes repository has 10000 and would lead if the
  // GGUF filter were not applied.
  EXPECT_THAT(*hits,
              ElementsAre(Field(&Result::id, "someone/granite-tiny-gguf"),
                          Field(&Result::id, "bartowski/Granite-GGUF")));
  EXPECT_EQ((*hits)[0].author, "someone");  // taken from the id
  EXPECT_EQ((*hits)[0].downloads, 900);
  EXPECT_EQ((*hits)[1].author, "bartowski");
  EXPECT_EQ((*hits)[1].last_modified, "2026-10-01T08:00:00.000Z");

  std::vector<testing::HubRequest> seen = hub_.Requests();
  // One request for each search, also for the one that found nothing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].host, "huggingface.co");
  EXPECT_EQ(seen[0].path, "/api/models");
  EXPECT_EQ(seen[0].query,
            "search=granite+q%26a&filter=gguf&sort=downloads&direction=-1&"
            "limit=20");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, "Brindlemarsh/dev");
  SetVersion("1.0.6");
  ASSERT_TRUE(Search(ctx_, "x").ok());
  EXPECT_EQ(hub_.Requests().back().user_agent, "Brindlemarsh/1.0.6");
  // The version is shared by the whole process, so the default is put back for the tests that
  // follow.
  SetVersion("dev");
}

TEST_F(HubTest, SearchReadsTheHitsMembersAsTheHubWritesThem) {
  // Of ten entries seven are kept. An id that is not a plain owner and name is dropped, as is a
  // null entry, and unknown members are passed over. A missing gated, false, null and the empty
  // string mean open. Anything else means gated, even the string "false" and the number 0.
  hub_.Answer("/api/models", 200, R"([
    {"id": "a/one", "gated": "manual", "private": false, "likes": 3},
    {"id": "a/two", "gated": false},
    {"id": "a/three", "gated": ""},
    {"id": "a/four", "gated": null},
    {"id": "a/five", "gated": "false"},
    {"id": "a/six", "gated": 0},
    {"id": "not a repo"},
    {"id": "a/../b"},
    null,
    {"id": "a/seven", "author": "Someone Else", "unknown": {"x": [1]}}
  ])");
  auto hits = Search(ctx_, "a");
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  std::vector<std::pair<std::string, bool>> got;
  for (const Result& r : *hits) got.emplace_back(r.id, r.gated);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, bool>{"a/one", true},
                               std::pair<std::string, bool>{"a/two", false},
                               std::pair<std::string, bool>{"a/three", false},
                               std::pair<std::string, bool>{"a/four", false},
                               std::pair<std::string, bool>{"a/five", true},
                               std::pair<std::string, bool>{"a/six", true},
                               std::pair<std::string, bool>{"a/seven", false}));
  EXPECT_EQ((*hits)[0].likes, 3);
  EXPECT_EQ((*hits).back().author, "Someone Else");

  // A body of null counts as an empty list, not as a failure.
  hub_.Answer("/api/models", 200, "null");
  hits = Search(ctx_, "a");
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
}

TEST_F(HubTest, FailuresBecomeSentencesWithTheHubsStatus) {
  const std::string unreachable = "Could not reach Hugging Face.";
  const std::string account =
      "This model needs a Hugging Face account. Brindlemarsh does not sign in.";
  const std::string busy = "Hugging Face is busy. Try again in a minute.";
  struct Case {
    int status;
    std::string body;
    // What Search and GetRepo must each make of the same answer.
    Error search, repo;
  };
  // The two columns differ only for 404, 401 and 403, where GetRepo can name the repository or the
  // account and a search cannot. A 200 whose JSON is cut off or has a member of the wrong type
  // gives code 0, because the status was not what failed.
  const Case cases[] = {
      {404, "{}", {unreachable, 404}, {"No repo a/b on Hugging Face.", 404}},
      {401, "{}", {unreachable, 401}, {account, 401}},
      {403, "{}", {unreachable, 403}, {account, 403}},
      {429, "{}", {busy, 429}, {busy, 429}},
      {500,
       "{\"error\": \"internal\"}",
       {unreachable, 500},
       {unreachable, 500}},
      {302, "", {unreachable, 302}, {unreachable, 302}},  // no Location
      {200, "[{\"id\": ", {unreachable, 0}, {unreachable, 0}},
      {200, "[{\"id\": 7}]", {unreachable, 0}, {unreachable, 0}},
      {200,
       "[{\"id\": \"a/b\", \"downloads\": \"many\"}]",
       {unreachable, 0},
       {unreachable, 0}},
      {200, "{\"private\": \"yes\"}", {unreachable, 0}, {unreachable, 0}},
  };
  for (const Case& c : cases) {
    // Both paths get the same answer, so one row tests both calls.
    hub_.Answer("/api/models", c.status, c.body);
    hub_.Answer("/api/models/a/b", c.status, c.body);
    EXPECT_THAT(HubErrorOf(Search(ctx_, "a")),
                IsHubError(c.search.text, c.search.code))
        << c.status << " " << c.body;
    EXPECT_THAT(HubErrorOf(GetRepo(ctx_, "a/b")),
                IsHubError(c.repo.text, c.repo.code))
        << c.status << " " << c.body;
  }
  // The hub's own unknown-repository answer.
  EXPECT_THAT(HubErrorOf(GetRepo(ctx_, "nobody/nothing")),
              IsHubError("No repo nobody/nothing on Hugging Face.", 404));
}

TEST_F(HubTest, AnAnswerIsReadUpToTwoMebibytes) {
  const size_t limit = 2 << 20;
  // Two brackets around limit - 2 blanks make exactly 2097152 bytes, which parse as an empty list.
  // One more blank makes the answer a byte too long, though it would still be valid JSON.
  std::string fits = "[" + std::string(limit - 2, ' ') + "]";
  hub_.Answer("/api/models", 200, fits);
  auto hits = Search(ctx_, "a");
  EXPECT_TRUE(hits.ok()) << hits.error().text();
  hub_.Answer("/api/models", 200, fits + " ");
  EXPECT_THAT(HubErrorOf(Search(ctx_, "a")),
              IsHubError("Could not reach Hugging Face.", 0));
}

TEST_F(HubTest, RedirectsStayOnTheHubsHost) {
  // Both paths need a redirect, because GetRepo builds the listing's path from the id it was given
  // and not from the place the first answer came from.
  hub_.Answer("/api/models/old/name", 307, "", 1,
              {{"Location", "/api/models/bartowski/Granite-GGUF"}});
  hub_.Answer("/api/models/old/name/tree/main", 301, "", 1,
              {{"Location", "/api/models/bartowski/Granite-GGUF/tree/main"}});
  auto repo = GetRepo(ctx_, "old/name");
  ASSERT_TRUE(repo.ok()) << repo.error().text();
  // The id stays the one asked for, while the maker comes from the answer behind the redirect.
  EXPECT_EQ(repo->id, "old/name");
  EXPECT_EQ(repo->maker, "bartowski");
  EXPECT_EQ(repo->files.size(), 6u);

  // Drops the requests recorded so far, so that the loop at the end looks at the refused redirects
  // alone.
  hub_.Clear();
  // This host is good enough for file downloads through FileHosts, but not for an API request. The
  // code is 0, not 302, since the client refuses the redirect itself.
  hub_.Answer("/api/models", 302, "", 1,
              {{"Location", "https://cdn-lfs.hf.co/api/models"}});
  EXPECT_THAT(HubErrorOf(Search(ctx_, "a")),
              IsHubError("Could not reach Hugging Face.", 0));
  // The right host over plain HTTP is refused as well.
  hub_.Answer("/api/models", 302, "", 1,
              {{"Location", "http://huggingface.co/api/models"}});
  EXPECT_THAT(HubErrorOf(Search(ctx_, "a")),
              IsHubError("Could not reach Hugging Face.", 0));
  // Shows that the other host was not even contacted, beyond the call having failed.
  for (const auto& r : hub_.Requests()) EXPECT_EQ(r.host, "huggingface.co");
}

TEST_F(HubTest, AnEndedContextStopsTheRequest) {
  // The hub waits 1000 ms and the context ends after 100. Returning within 800 ms proves that the
  // client did not wait for the answer, and that a caller's shorter limit wins over the client's
  // 20 seconds.
  hub_.Delay("/api/models", std::chrono::milliseconds(1000));
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(HubErrorOf(Search(ctx, "a")),
              IsHubError("Could not reach Hugging Face.", 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(800));
}

TEST_F(HubTest, GetRepoListsTopLevelGGUFFilesSmallestFirst) {
  auto repo = GetRepo(ctx_, "bartowski/Granite-GGUF");
  ASSERT_TRUE(repo.ok()) << repo.error().text();
  EXPECT_EQ(repo->id, "bartowski/Granite-GGUF");
  EXPECT_EQ(repo->maker, "bartowski");
  EXPECT_EQ(repo->licence, "Apache-2.0");
  EXPECT_FALSE(repo->gated);
  // File name, quantisation, size, and whether a hash is known.
  std::vector<std::tuple<std::string, std::string, int64_t, bool>> files;
  for (const File& f : repo->files)
    files.emplace_back(f.file, f.quant, f.size, !f.sha256.empty());
  using T = std::tuple<std::string, std::string, int64_t, bool>;
  // The quantisation is read from the file name and is empty if the name has none. The hash is
  // missing for "small.gguf", which is not stored through LFS, and for the file whose oid "ABCDEF"
  // is no SHA-256.
  EXPECT_THAT(files,
              ElementsAre(T{"small.gguf", "", 4, false},
                          T{"Granite-Q4_K_M.gguf", "Q4_K_M", 5, true},
                          T{"same-size.gguf", "", 5, true},
                          T{"bad-oid-Q2_K.gguf", "Q2_K", 6, false},
                          T{"Granite-Q8_0.gguf", "Q8_0", 8, true},
                          T{"Granite-F16.GGUF", "F16", 9000000000, true}));
  ASSERT_TRUE(repo->Find("Granite-Q8_0.gguf"));
  // A SHA-256 of 32 bytes written in hex has 64 digits.
  EXPECT_EQ(repo->Find("Granite-Q8_0.gguf")->sha256.size(), 64u);
  // Find tells upper from lower case.
  EXPECT_FALSE(repo->Find("granite-q8_0.gguf"));
  std::vector<std::string> paths;
  for (const auto& r : hub_.Requests()) paths.push_back(r.path);
  // The repository is asked for first, its file listing second.
  EXPECT_THAT(paths,
              ElementsAre("/api/models/bartowski/Granite-GGUF",
                          "/api/models/bartowski/Granite-GGUF/tree/main"));
}

TEST_F(HubTest, GatedAndPrivateReposComeBackAfterOneRequest) {
  // A private repository is reported as gated too, so a caller has one flag to check.
  hub_.AddRepo({.id = "meta/gated",
                .gated = "manual",
                .files = {{.name = "m.gguf", .content = "GGUF"}}});
  hub_.AddRepo({.id = "me/private",
                .is_private = true,
                .files = {{.name = "m.gguf", .content = "GGUF"}}});
  for (const char* id : {"meta/gated", "me/private"}) {
    // Clears the record so that the count below belongs to this repository alone.
    hub_.Clear();
    auto repo = GetRepo(ctx_, id);
    ASSERT_TRUE(repo.ok()) << repo.error().text();
    EXPECT_TRUE(repo->gated) << id;
    EXPECT_TRUE(repo->files.empty()) << id;
    // A second request would be the file listing, which must not be asked for here.
    EXPECT_EQ(hub_.Requests().size(), 1u) << id;
  }
  // A failing file listing fails the whole read.
  hub_.Answer("/api/models/bartowski/Granite-GGUF/tree/main", 500, "{}");
  // The first request succeeded, so the 500 comes from the listing, and no repository with an
  // empty file list is returned in its place.
  EXPECT_THAT(HubErrorOf(GetRepo(ctx_, "bartowski/Granite-GGUF")),
              IsHubError("Could not reach Hugging Face.", 500));
}

TEST_F(HubTest, LicencesFromTheModelCard) {
  struct Case {
    json::Value card;
    std::string licence, name, link;
  };
  // Of several licences the first counts, and an object in place of a name reads as "not stated".
  // For "other" the card's own licence_name is shown if it has one. "LICENSE.md" becomes a link
  // into the repository's main branch and a full web link is kept, while "docs/LICENSE" and a
  // javascript link give none.
  const Case cases[] = {
      {json::Value(), "not stated", "", ""},
      {{{"license", {"mit", "apache-2.0"}}}, "MIT", "", ""},
      {{{"license", {{"x", 1}}}}, "not stated", "", ""},
      {{{"license", "other"},
        {"license_name", "granite-terms"},
        {"license_link", "LICENSE.md"}},
       "granite-terms",
       "granite-terms",
       "https://huggingface.co/o/r/blob/main/LICENSE.md"},
      {{{"license", "other"}, {"license_link", "https://example.org/terms"}},
       "Other",
       "",
       "https://example.org/terms"},
      {{{"license", "gemma"}, {"license_link", "docs/LICENSE"}},
       "Gemma Terms",
       "",
       ""},
      {{{"license", "gemma"}, {"license_link", "javascript:alert(1)"}},
       "Gemma Terms",
       "",
       ""},
  };
  for (const Case& c : cases) {
    // The same id is added again for each card, so each pass must see the newest one.
    hub_.AddRepo({.id = "o/r", .card_data = c.card});
    auto repo = GetRepo(ctx_, "o/r");
    ASSERT_TRUE(repo.ok()) << repo.error().text();
    // The card is printed with a failure, since the cases have no names.
    EXPECT_EQ(repo->licence, c.licence) << c.card.dump();
    EXPECT_EQ(repo->licence_name, c.name) << c.card.dump();
    EXPECT_EQ(repo->licence_link, c.link) << c.card.dump();
  }
}

TEST_F(HubTest, AResolvedFileDownloadsThroughTheFileHosts) {
  // This client is built directly and not by the hub code, so it has to be handed the fake hub's
  // transport.
  fetch::Client files(FileHosts(), hub_.transport());
  auto got = files.Get(
      ctx_, ResolveURL("bartowski/Granite-GGUF", "Granite-Q8_0.gguf"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "GGUF8888");
  std::vector<std::string> hosts;
  for (const auto& r : hub_.Requests()) hosts.push_back(r.host);
  // The download starts on the hub and is redirected to the storage host. Both must be in
  // FileHosts, or the client would stop at the redirect.
  EXPECT_THAT(hosts, ElementsAre("huggingface.co", "cdn-lfs.hf.co"));
}

}  // namespace
}  // namespace brm::hf
