// The import of downloaded hub models into the local model server, against
// the fake model server (blobs checked by SHA-256, models created from
// them): the file is uploaded, the digest stored, the file deleted; a model
// that cannot be imported waits with its note and is imported later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/files.h"
#include "base/url.h"
#include "server/hub_models.h"
#include "server/testing/hub_server.h"

namespace brm::server {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::HubServerTest;
using testing::InApp;
using testing::kTinyQ4;
using testing::kTinyQ8;
using testing::kTinyRepo;
using testing::TinyQ4Bytes;
using testing::TinyQ8Bytes;

const std::string kQ4ID = usermodels::ID(kTinyRepo, kTinyQ4);
const std::string kQ8ID = usermodels::ID(kTinyRepo, kTinyQ8);
const std::string kQ4Sha = Sha256Hex(TinyQ4Bytes()).value();
const std::string kQ4Tag = hf::Tag(kTinyRepo, kTinyQ4);

class ModelImportTest : public HubServerTest {
 protected:
  // Adds the Q4 file and lets its download finish with bytes.
  void Download(const std::string& bytes) {
    gate_.SetContent(kQ4ID, bytes);
    ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
    ASSERT_TRUE(gate_.WaitStarts(kQ4ID));
    gate_.Report(kQ4ID, static_cast<int64_t>(bytes.size()));
    gate_.Finish(kQ4ID);
  }
  // A record of the Q4 file whose download finished while the model server
  // was away: the file is in place, nothing imported.
  void Downloaded(const std::string& bytes = TinyQ4Bytes()) {
    Start();
    gate_.SetContent(kQ4ID, bytes);
    ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
    ASSERT_TRUE(gate_.WaitStarts(kQ4ID));
    ollama_.Fail("/api/tags", 500, "{}", -1);
    gate_.Report(kQ4ID, static_cast<int64_t>(bytes.size()));
    gate_.Finish(kQ4ID);
    ASSERT_TRUE(WaitModelState(kQ4ID, "waiting"));
    ollama_.Clear();
  }
  // Waits until the model server has answered a request on path and the
  // import has finished.
  bool WaitImported(const std::string& path) {
    return WaitUntil([&] { return !ollama_.RequestsTo(path).empty(); }) &&
           WaitUntil([&] { return ModelOf(kQ4ID)["state"] != "checking"; });
  }
  std::string Q4File() { return ModelFile(kTinyRepo, kTinyQ4); }
  std::string Digest() {
    std::vector<usermodels::Record> list = Records();
    return list.empty() ? "<none>" : list[0].ollama_digest;
  }
};

TEST_F(ModelImportTest, FinishedDownloadIsImportedAndItsFileDeleted) {
  Start();
  Download(TinyQ4Bytes());
  ASSERT_TRUE(WaitModelState(kQ4ID, "installed"));
  EXPECT_EQ(ollama_.Blob(kQ4Sha), TinyQ4Bytes());
  EXPECT_THAT(ollama_.ModelNames(), ElementsAre(kQ4Tag));
  const auto create = ollama_.RequestsTo("/api/create");
  ASSERT_EQ(create.size(), 1u);
  auto body = json::Parse(create[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["model"], kQ4Tag);
  EXPECT_EQ((*body)["files"],
            json::Value(
                {{"maker--Tiny-GGUF--tiny-Q4_K_M.gguf", "sha256:" + kQ4Sha}}));
  EXPECT_FALSE(Digest().empty());
  EXPECT_FALSE(Exists(Q4File()));
  EXPECT_EQ(ModelOf(kQ4ID)["have"], 40);
  // Delete goes to the model server now that the file is gone.
  EXPECT_EQ(Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID)).status, 204);
  EXPECT_TRUE(ollama_.ModelNames().empty());
}

TEST_F(ModelImportTest, FileThatIsNotGGUFIsDeleted) {
  Start();
  Download(std::string(40, '<'));
  ASSERT_TRUE(WaitModelState(kQ4ID, "failed"));
  EXPECT_EQ(ModelOf(kQ4ID)["error"], "This is not a GGUF file; deleted.");
  EXPECT_FALSE(Exists(Q4File()));
  EXPECT_TRUE(ollama_.Requests().empty());
  // The record stays for the failure to be seen.
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(ModelImportTest, ModelServerAwayThenImportedLater) {
  Downloaded();
  EXPECT_EQ(ModelOf(kQ4ID)["error"], "Waiting for Ollama");
  EXPECT_TRUE(Exists(Q4File()));
  EXPECT_TRUE(Digest().empty());

  // The chat page's model list asks for the waiting imports.
  EXPECT_EQ(Send("GET", "/api/models").status, 200);
  ASSERT_TRUE(WaitModelState(kQ4ID, "installed"));
  EXPECT_FALSE(Digest().empty());
  EXPECT_FALSE(Exists(Q4File()));
  EXPECT_TRUE(ollama_.HasBlob(kQ4Sha));
}

TEST_F(ModelImportTest, FailedStepsKeepTheFileWithANote) {
  Downloaded();
  const std::string different =
      "Ollama has a different " + kQ4Tag + ". Delete it in Ollama first.";
  struct Case {
    std::string name;
    std::string fail;      // the path the model server refuses
    bool tag_taken;        // the server already has a model under the tag
    std::string wait_for;  // a request that shows the import has run
    std::string note;
  } cases[] = {
      {"tag list", "/api/tags", false, "/api/tags", "Waiting for Ollama"},
      {"upload", "/api/blobs/sha256:" + kQ4Sha, false,
       "/api/blobs/sha256:" + kQ4Sha, "Waiting for Ollama"},
      {"create", "/api/create", false, "/api/create", "Waiting for Ollama"},
      {"tag taken", "", true, "/api/tags", different},
  };
  for (const Case& c : cases) {
    ollama_.Clear();
    ollama_.RemoveModel(kQ4Tag);
    if (c.tag_taken) ollama_.AddModel(kQ4Tag, "feed");
    if (!c.fail.empty()) ollama_.Fail(c.fail, 500, "{\"error\":\"no\"}");
    srv_->ImportWaiting();
    ASSERT_TRUE(WaitImported(c.wait_for)) << c.name;
    const json::Value m = ModelOf(kQ4ID);
    EXPECT_EQ(m["state"], "waiting") << c.name;
    EXPECT_EQ(m["error"], c.note) << c.name;
    EXPECT_TRUE(Exists(Q4File())) << c.name;
    EXPECT_TRUE(Digest().empty()) << c.name;
  }
  // A waiting model may be deleted; its file goes with it.
  ollama_.RemoveModel(kQ4Tag);
  EXPECT_EQ(Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID)).status, 204);
  EXPECT_FALSE(Exists(Q4File()));
}

TEST_F(ModelImportTest, RepeatedListsStartOneImport) {
  Downloaded();
  // The first import is still asking for the tag list when the next ones
  // come.
  ollama_.Delay("/api/tags", std::chrono::milliseconds(300));
  srv_->ImportWaiting();
  srv_->ImportWaiting();
  srv_->ImportWaiting();
  ASSERT_TRUE(WaitModelState(kQ4ID, "installed"));
  EXPECT_EQ(ollama_.RequestsTo("/api/blobs/sha256:" + kQ4Sha).size(), 1u);
  EXPECT_EQ(ollama_.RequestsTo("/api/create").size(), 1u);
}

TEST_F(ModelImportTest, IncompleteFileIsNotImported) {
  Downloaded();
  // A second model whose file is still shorter than its record says.
  ASSERT_EQ(Add(kTinyRepo, kTinyQ8).status, 202);
  ASSERT_EQ(Send("POST", "/api/packs/" + PathEscape(kQ8ID) + "/cancel").status,
            202);
  ASSERT_TRUE(WriteFileAtomic(ModelFile(kTinyRepo, kTinyQ8),
                              TinyQ8Bytes().substr(0, 30))
                  .ok());
  srv_->ImportWaiting();
  ASSERT_TRUE(WaitModelState(kQ4ID, "installed"));
  EXPECT_EQ(ollama_.RequestsTo("/api/create").size(), 1u);
  EXPECT_EQ(ModelOf(kQ8ID)["state"], "waiting");
  EXPECT_TRUE(Exists(ModelFile(kTinyRepo, kTinyQ8)));
}

TEST_F(ModelImportTest, HostRunsTheFileItself) {
  Start(InApp());
  Download(TinyQ4Bytes());
  ASSERT_TRUE(WaitModelState(kQ4ID, "installed"));
  EXPECT_EQ(ReadFile(Q4File()).value_or(""), TinyQ4Bytes());
  EXPECT_TRUE(Records()[0].ollama.empty());
  srv_->ImportWaiting();
  EXPECT_TRUE(ollama_.Requests().empty());
  EXPECT_EQ(Send("DELETE", "/api/hf/models/" + PathEscape(kQ4ID)).status, 204);
  EXPECT_FALSE(Exists(Q4File()));
}

// The whole way, with the real download routine: the record's address is
// resolved by the hub, redirected to its file storage and verified.
TEST_F(ModelImportTest, DownloadedFromTheHubAndImported) {
  Start();
  srv_->SetDownloadRoutine(testing::DownloadOver(hub_.transport()));
  ASSERT_EQ(Add(kTinyRepo, kTinyQ4).status, 202);
  ASSERT_TRUE(WaitModelState(kQ4ID, "installed"));
  EXPECT_EQ(ollama_.Blob(kQ4Sha), TinyQ4Bytes());
  EXPECT_FALSE(Exists(Q4File()));
}

}  // namespace
}  // namespace brm::server
