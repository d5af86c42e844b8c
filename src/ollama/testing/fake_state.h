// What the fake model server holds between requests, shared by its public
// methods (fake_ollama.cpp) and its route handlers (fake_routes.cpp).
// Internal to the fake.
//
// Thread safety: every field but the constant ones is guarded by mu; the
// handlers run on the server's worker threads, the methods on the test's.
#ifndef BRM_OLLAMA_TESTING_FAKE_STATE_H_
#define BRM_OLLAMA_TESTING_FAKE_STATE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "ollama/testing/fake_ollama.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace brm::ollama::testing {

struct FakeState {
  struct Canned {
    int status = 0;
    std::string body;
    std::string content_type;
    std::string location;
    int times = 1;
  };
  struct Installed {
    std::string digest;
    int64_t size = 0;
  };

  // Records req, waits out the path's delay, and answers it with a canned
  // answer when one is due; true when it did.
  bool AnswerCanned(const httplib::Request& req, httplib::Response& res)
      EXCLUDES(mu);
  bool Has(const std::string& model) EXCLUDES(mu);
  void Put(const std::string& name, Installed m) REQUIRES(mu);
  // False when name is not installed.
  bool Erase(const std::string& name) REQUIRES(mu);
  // The vector answered for one input.
  std::vector<float> EmbeddingOf(const std::string& input) EXCLUDES(mu);

  mutable Mutex mu;
  std::vector<std::string> order GUARDED_BY(mu);  // model names, listed so
  std::map<std::string, Installed> models GUARDED_BY(mu);
  std::vector<std::string> answer GUARDED_BY(mu) = {"This is ", "the fake ",
                                                    "answer."};
  std::function<std::vector<std::string>(const json::Value&)> answer_fn
      GUARDED_BY(mu);
  std::optional<ChatScript> script GUARDED_BY(mu);
  int embed_dims GUARDED_BY(mu) = 8;
  std::optional<int> embed_count GUARDED_BY(mu);
  std::map<std::string, std::vector<Canned>> canned GUARDED_BY(mu);
  std::map<std::string, std::chrono::milliseconds> delays GUARDED_BY(mu);
  std::vector<Recorded> requests GUARDED_BY(mu);
  std::map<std::string, std::string> blobs GUARDED_BY(mu);  // hex -> bytes
  // Chat streams whose client left before their last line; signalled on
  // broken_cv.
  int broken_off GUARDED_BY(mu) = 0;
  CondVar broken_cv;
};

// The digest under which the fake lists a model: SHA-256 as hexadecimal.
std::string FakeDigest(std::string_view data);

// Registers every route of the fake on srv, over st.
void InstallRoutes(httplib::Server& srv, std::shared_ptr<FakeState> st);

}  // namespace brm::ollama::testing

#endif  // BRM_OLLAMA_TESTING_FAKE_STATE_H_
