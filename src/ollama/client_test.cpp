/*
 * Drives a Client over HTTP against a FakeOllama server that runs inside the test process. It
 * checks the value or error text the client returns and, where the wire format matters, the
 * method, headers and body the server recorded. A test sets up the fake (models, canned replies,
 * delays), makes its calls, then reads the record. Canned replies wait in a queue per path and the
 * front one is served first, so the order of set-up and calls matters. The fixture gives each test
 * its own server and client, so models and records do not carry over.
 */
#include "ollama/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/digest.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::ollama {
namespace {

using testing::FakeOllama;

// The client is built in SetUp because the ASSERT macros cannot be used in a constructor. Client
// has no default constructor, so an optional holds its place until then. fake_ is declared first
// and is therefore destroyed last, after the client that talks to it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake starts listening in its own constructor, so its port is already known here.
    Result<Client> c = New(fake_.URL());
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_.emplace(std::move(c).value());
  }
  // Valid only after SetUp. When an assertion fails there, GoogleTest skips the test body, so the
  // empty optional is not dereferenced.
  const Client& client() { return *client_; }

  FakeOllama fake_;
  std::optional<Client> client_;
  Context ctx_ = Context::Background();
};

// Hides the base function of the same name inside this namespace; the brm:: qualifier is what
// keeps the call from recursing into itself.
std::string Sha256Hex(std::string_view data) {
  return brm::Sha256Hex(data).value();
}

// A file of its own: test processes run side by side and must not share one.
std::string TempFile(const std::string& content) {
  std::string path = ::testing::TempDir() + "blob-XXXXXX";
  // mkstemp replaces the X characters in path itself, which is why it gets the writable data().
  UniqueFd made(mkstemp(path.data()));  // only the unique name is wanted
  // The unnamed stream is closed at the end of this statement, so the content is written out
  // before the caller sees the path.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST_F(ClientTest, TagsListsTheInstalledModels) {
  fake_.AddModel("granite4.2:3b", std::string(64, 'a'), 2000);
  // With an empty digest the fake derives one from the name; the checks below do not depend on it.
  fake_.AddModel("granite-embedding:278m", "", 500);
  Result<std::vector<Model>> tags = client().Tags(ctx_);
  ASSERT_TRUE(tags.ok()) << tags.error().text();
  ASSERT_EQ(tags->size(), 2u);
  // The list keeps the order in which the models were added.
  EXPECT_EQ((*tags)[0].name, "granite4.2:3b");
  EXPECT_EQ((*tags)[0].digest, std::string(64, 'a'));
  EXPECT_EQ((*tags)[0].size, 2000);
  EXPECT_EQ((*tags)[1].name, "granite-embedding:278m");

  std::vector<testing::Recorded> reqs = fake_.RequestsTo("/api/tags");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  EXPECT_EQ(reqs[0].body, "");
  // Content-Length must be absent, not merely 0, although the request still names a JSON content
  // type.
  EXPECT_FALSE(reqs[0].has_content_length);
}

TEST_F(ClientTest, TagsOfAnEmptyServer) {
  Result<std::vector<Model>> tags = client().Tags(ctx_);
  ASSERT_TRUE(tags.ok()) << tags.error().text();
  EXPECT_TRUE(tags->empty());
}

// Status 200 with an unusable body must fail in the decoder. Each round queues one reply and makes
// one call that uses it up; a second call in a round would shift the replies of the later rounds.
TEST_F(ClientTest, ReplyDecodingFailures) {
  struct Case {
    const char* body;
    const char* want_prefix;
  } cases[] = {
      {"{\"models\": [{\"name\": 5}]}",
       "json: cannot unmarshal number into field models.name of type string"},
      {"{\"models\": {}}", "json: cannot unmarshal object into field models"},
      {"not json", "json: "},
  };
  for (const Case& c : cases) {
    fake_.Fail("/api/tags", 200, c.body);
    Result<std::vector<Model>> tags = client().Tags(ctx_);
    ASSERT_FALSE(tags.ok()) << c.body;
    // rfind from position 0 can match only at the start, so this is a prefix test. The rest of a
    // syntax error's text belongs to the JSON library and is left open.
    EXPECT_EQ(tags.error().text().rfind(c.want_prefix, 0), 0u)
        << tags.error().text();
  }
  // Only the first JSON value is read.
  fake_.Fail("/api/tags", 200, "{\"models\":[{\"name\":\"a\"}]} trailing");
  Result<std::vector<Model>> tags = client().Tags(ctx_);
  ASSERT_TRUE(tags.ok()) << tags.error().text();
  EXPECT_EQ(tags->size(), 1u);
}

// The body's outer white space is dropped, but the JSON inside is quoted as it came and not
// decoded.
TEST_F(ClientTest, ErrorStatusReportsMethodPathStatusAndTrimmedBody) {
  fake_.Fail("/api/tags", 500, "  \n{\"error\":\"out of memory\"}\n ");
  Result<std::vector<Model>> tags = client().Tags(ctx_);
  ASSERT_FALSE(tags.ok());
  EXPECT_EQ(tags.error().text(),
            "ollama: GET /api/tags: 500 Internal Server Error: "
            "{\"error\":\"out of memory\"}");
}

// The cut comes before the trim: of the first 1024 bytes two are spaces, so 1022 x characters
// remain. Trimming first would leave 1024 of them.
TEST_F(ClientTest, LongErrorBodyIsCutAt1024Bytes) {
  std::string body = "  " + std::string(3000, 'x');
  fake_.Fail("/api/embed", 400, body);
  fake_.AddModel("e");
  auto r = client().Embed(ctx_, "e", {"a"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "ollama: POST /api/embed: 400 Bad Request: " +
                                  std::string(1022, 'x'));
}

TEST_F(ClientTest, RedirectIsAnErrorAndNothingElseIsDialled) {
  fake_.Redirect("/api/tags", 302, "http://192.0.2.1:11434/api/tags");
  Result<std::vector<Model>> tags = client().Tags(ctx_);
  ASSERT_FALSE(tags.ok());
  // The text ends in a colon and a space because the redirect's body is empty. A client that
  // followed the redirect would report something other than this 302.
  EXPECT_EQ(tags.error().text(), "ollama: GET /api/tags: 302 Found: ");
}

TEST_F(ClientTest, ServerDownIsATransportError) {
  std::string url;
  {
    // The inner scope ends the server but keeps its URL, which leaves an address where the fake no
    // longer listens.
    FakeOllama gone;
    url = gone.URL();
  }
  Result<Client> c = New(url);
  // New succeeds with the server gone because it only examines the address; the failure belongs to
  // the first request.
  ASSERT_TRUE(c.ok());
  Result<std::vector<Model>> tags = c->Tags(ctx_);
  ASSERT_FALSE(tags.ok());
  // A transport error names the whole URL after "Get", unlike a status error, which gives "GET"
  // and the path. What follows the colon depends on the system and is not compared.
  EXPECT_EQ(
      tags.error().text().rfind("ollama: Get \"" + url + "/api/tags\": ", 0),
      0u)
      << tags.error().text();
}

TEST_F(ClientTest, ProxySettingsAreNotUsed) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // A request sent through one of these proxies would go to another port than the fake's, so
  // seeing this model in the answer shows that the connection was direct.
  fake_.AddModel("m");
  Result<std::vector<Model>> tags = client().Tags(ctx_);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // Asserted only after the variables are removed: a failing ASSERT returns at once and would
  // leave them set for later tests in this process.
  ASSERT_TRUE(tags.ok()) << tags.error().text();
  EXPECT_EQ(tags->size(), 1u);
}

TEST_F(ClientTest, ContextEndsASlowRequest) {
  fake_.Delay("/api/tags", std::chrono::milliseconds(3000));
  // Deadline 200 ms, reply after 3000 ms: a call that waited for the reply would pass the 2500 ms
  // limit below, while a slow machine still has ample room.
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  Result<std::vector<Model>> tags = client().Tags(ctx);
  ASSERT_FALSE(tags.ok());
  // The "ollama: " prefix must wrap the cause and not replace it, so that callers can still
  // recognise a deadline with Is().
  EXPECT_TRUE(Is(tags.error(), ErrDeadlineExceeded)) << tags.error().text();
  EXPECT_EQ(tags.error().text().rfind("ollama: ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(2500));
}

TEST_F(ClientTest, EmbedGivesOneVectorPerInput) {
  fake_.AddModel("granite-embedding:278m");
  fake_.SetEmbedDims(4);
  auto vecs =
      client().Embed(ctx_, "granite-embedding:278m", {"boil water", "knots"});
  ASSERT_TRUE(vecs.ok()) << vecs.error().text();
  ASSERT_EQ(vecs->size(), 2u);
  // Exact comparison of floats works because the client must bring back the same values the fake
  // computes for that text, in the order of the inputs.
  EXPECT_EQ((*vecs)[0], fake_.EmbeddingOf("boil water"));
  EXPECT_EQ((*vecs)[1], fake_.EmbeddingOf("knots"));

  auto reqs = fake_.RequestsTo("/api/embed");
  ASSERT_EQ(reqs.size(), 1u);
  // Both inputs travel in one request, and the body is compared byte for byte, member order
  // included.
  EXPECT_EQ(reqs[0].body,
            "{\"model\":\"granite-embedding:278m\",\"input\":[\"boil "
            "water\",\"knots\"]}");
  EXPECT_EQ(reqs[0].content_length, static_cast<int64_t>(reqs[0].body.size()));
}

// A short answer must fail as a whole, since the caller pairs vectors with inputs by position.
TEST_F(ClientTest, EmbedCountMismatch) {
  fake_.AddModel("e");
  fake_.SetEmbedCount(1);
  auto vecs = client().Embed(ctx_, "e", {"a", "b"});
  ASSERT_FALSE(vecs.ok());
  EXPECT_EQ(vecs.error().text(), "ollama: got 1 embeddings for 2 inputs");
}

TEST_F(ClientTest, EmbedOfAMissingModel) {
  auto vecs = client().Embed(ctx_, "nope", {"a"});
  ASSERT_FALSE(vecs.ok());
  EXPECT_EQ(vecs.error().text(),
            "ollama: POST /api/embed: 404 Not Found: {\"error\":\"model "
            "\\\"nope\\\" not found, try pulling it first\"}");
}

TEST_F(ClientTest, PushBlobThenCreateThenDelete) {
  std::string content = "GGUF fake model bytes";
  // The digest has to be the real one of the content, because the fake compares it with the bytes
  // it receives.
  std::string digest = Sha256Hex(content);
  std::string path = TempFile(content);

  Result<void> pushed = client().PushBlob(ctx_, digest, path,
                                          static_cast<int64_t>(content.size()));
  ASSERT_TRUE(pushed.ok()) << pushed.error().text();
  EXPECT_EQ(fake_.Blob(digest), content);
  auto push_reqs = fake_.RequestsTo("/api/blobs/sha256:" + digest);
  ASSERT_EQ(push_reqs.size(), 1u);
  EXPECT_EQ(push_reqs[0].method, "POST");
  EXPECT_EQ(push_reqs[0].content_type, "application/octet-stream");
  // The length is announced up front even though the file is streamed.
  EXPECT_EQ(push_reqs[0].content_length, static_cast<int64_t>(content.size()));

  // Create refers to the blob pushed above by its digest, so the two steps cannot change places.
  Result<void> created = client().Create(ctx_, "brm-hf-owner-repo:q4_k_m",
                                         {{"model.gguf", "sha256:" + digest}});
  ASSERT_TRUE(created.ok()) << created.error().text();
  auto create_reqs = fake_.RequestsTo("/api/create");
  ASSERT_EQ(create_reqs.size(), 1u);
  // "stream":false asks for a single reply object in place of a series of progress lines.
  EXPECT_EQ(create_reqs[0].body,
            "{\"model\":\"brm-hf-owner-repo:q4_k_m\",\"files\":{\"model.gguf\":"
            "\"sha256:" +
                digest + "\"},\"stream\":false}");
  EXPECT_EQ(fake_.ModelNames(),
            std::vector<std::string>{"brm-hf-owner-repo:q4_k_m"});

  Result<void> deleted = client().Delete(ctx_, "brm-hf-owner-repo:q4_k_m");
  ASSERT_TRUE(deleted.ok()) << deleted.error().text();
  EXPECT_TRUE(fake_.ModelNames().empty());
  auto del = fake_.RequestsTo("/api/delete");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].method, "DELETE");
  EXPECT_EQ(del[0].body, "{\"model\":\"brm-hf-owner-repo:q4_k_m\"}");

  // Deleting twice is not silently accepted: the second call gets the server's 404, whose number
  // callers can look for in the text.
  Result<void> again = client().Delete(ctx_, "brm-hf-owner-repo:q4_k_m");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(),
            "ollama: DELETE /api/delete: 404 Not Found: {\"error\":\"model "
            "'brm-hf-owner-repo:q4_k_m' not found\"}");
}

TEST_F(ClientTest, PushBlobRefusals) {
  std::string content = "abc";
  std::string path = TempFile(content);
  // A file that is not the length recorded for it is not sent.
  Result<void> r = client().PushBlob(ctx_, Sha256Hex(content), path, 4);
  ASSERT_FALSE(r.ok());
  // The file has 3 bytes and the caller says 4, so the refusal must come before any request is
  // recorded.
  EXPECT_TRUE(fake_.Requests().empty());
  // The server refuses bytes that do not match the name.
  r = client().PushBlob(ctx_, std::string(64, '0'), path, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind(
                "ollama: POST /api/blobs/sha256:" + std::string(64, '0') +
                    ": 400 Bad Request: {\"error\":\"digest mismatch",
                0),
            0u)
      << r.error().text();
  // A digest that makes no URL fails as the request is built, unwrapped.
  r = client().PushBlob(ctx_, "%zz", path, 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("parse \"" + fake_.URL(), 0), 0u)
      << r.error().text();
  // Still the one request from the mismatch case: "%zz" is an invalid percent escape, so that call
  // ended before it reached the server.
  EXPECT_EQ(fake_.Requests().size(), 1u);
  // A size of -1 switches the length check off, so the missing file itself is what gets reported.
  r = client().PushBlob(ctx_, "x", ::testing::TempDir() + "missing.gguf", -1);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNotExist)) << r.error().text();
}

// Under status 200 only a readable "error" member makes Create fail; text that is not JSON, or no
// text, counts as success. Under status 400 the raw body is quoted instead of the decoded member.
TEST_F(ClientTest, CreateReplies) {
  struct Case {
    int status;
    const char* body;
    const char* want;  // nullptr: success
  } cases[] = {
      {200, "{\"status\":\"success\"}", nullptr},
      {200, "{\"error\":\"unsupported architecture\"}",
       "ollama: unsupported architecture"},
      {200, "not json at all", nullptr},
      {200, "", nullptr},
      {400, "{\"error\":\"blob missing\"}",
       "ollama: POST /api/create: 400 Bad Request: {\"error\":\"blob "
       "missing\"}"},
  };
  for (const Case& c : cases) {
    fake_.Fail("/api/create", c.status, c.body);
    Result<void> r = client().Create(ctx_, "m", {{"f.gguf", "sha256:00"}});
    // Each round uses up the reply it queued, in the success cases as well.
    if (c.want == nullptr) {
      EXPECT_TRUE(r.ok()) << c.body << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error().text(), c.want);
    }
  }
}

// Delete goes by the status alone, so a body that would fail to decode does no harm.
TEST_F(ClientTest, DeleteIgnoresTheReplyBody) {
  fake_.Fail("/api/delete", 200, "whatever, not json");
  EXPECT_TRUE(client().Delete(ctx_, "m").ok());
}

}  // namespace
}  // namespace brm::ollama
