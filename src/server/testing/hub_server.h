// A test fixture for the model hub's endpoints and the import of hub
// models: the download manager's test server (PackServerTest) with a fake
// model hub over TLS on loopback and a fake local model server, and
// helpers that add a model and read GET /api/hf/models.
//
//   class MyTest : public HubServerTest {};
//   TEST_F(MyTest, X) {
//     Start();
//     EXPECT_EQ(Add("maker/Tiny-GGUF", kTinyQ4).status, 202);
//   }
#ifndef BRM_SERVER_TESTING_HUB_SERVER_H_
#define BRM_SERVER_TESTING_HUB_SERVER_H_

#include <string>

#include "base/json.h"
#include "hf/testing/fake_hub.h"
#include "ollama/testing/fake_ollama.h"
#include "server/testing/pack_server.h"
#include "usermodels/usermodels.h"

namespace brm::server::testing {

// The repositories of the fake hub.
inline constexpr char kTinyRepo[] = "maker/Tiny-GGUF";
inline constexpr char kTinyQ4[] = "tiny-Q4_K_M.gguf";
inline constexpr char kTinyQ8[] = "tiny-Q8_0.gguf";
// The bytes of the two files: GGUF files of 40 and 60 bytes.
std::string TinyQ4Bytes();
std::string TinyQ8Bytes();

class HubServerTest : public PackServerTest {
 protected:
  HubServerTest();
  // The server goes first: its imports talk to the fakes.
  void TearDown() override { srv_.reset(); }

  // The server with no catalogue packs.
  void Start(App app = {}) { PackServerTest::Start({}, std::move(app)); }

  // A request with a body of that type.
  Answer Post(const std::string& target, const std::string& body,
              const std::string& content_type = "application/json");
  // POST /api/hf/models with the JSON body {"repo", "file",
  // "acknowledged": true}.
  Answer Add(const std::string& repo, const std::string& file);

  // GET /api/hf/models, decoded.
  json::Value Models();
  // The row of id in GET /api/hf/models (null when it has none).
  json::Value ModelOf(const std::string& id);
  // Waits until the row of id has that state (10 s at most).
  bool WaitModelState(const std::string& id, const std::string& state);

  // The records in hf-models.json.
  std::vector<usermodels::Record> Records();
  // The path of a hub model file in the desktop's model folder.
  std::string ModelFile(const std::string& repo, const std::string& file);

  // TearDown ends the server first, so both outlive its tasks.
  hf::testing::FakeHub hub_;
  ollama::testing::FakeOllama ollama_;
};

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_HUB_SERVER_H_
