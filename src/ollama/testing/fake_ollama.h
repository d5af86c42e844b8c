// A fake local model server for tests: the parts of Ollama's HTTP API that
// the program uses, served on an ephemeral port of 127.0.0.1 from a thread
// of its own, with failures on demand.
//
//   FakeOllama fake;                       // serving once constructed
//   fake.AddModel("granite4.2:3b");
//   fake.SetAnswer({"Boil ", "the water."});
//   auto client = ollama::New(fake.URL());
//
// Routes, with Ollama's own field names and status codes:
//   GET  /api/tags                {"models":[{"name","model","modified_at",
//                                  "size","digest","details"}]}
//   POST /api/chat                NDJSON stream ("application/x-ndjson"):
//                                 {"model","created_at","message":{"role",
//                                 "content"},"done":false} ... and a last
//                                 line with "done":true, "done_reason" and
//                                 the timing counters; 404 with
//                                 {"error":"model \"x\" not found, try
//                                 pulling it first"} for a missing model
//   POST /api/embed               {"model","embeddings":[[...]],...}; one
//                                 vector per input, made from the input
//   HEAD /api/blobs/sha256:<hex>  200 when stored, else 404
//   POST /api/blobs/sha256:<hex>  201; 400 with a digest-mismatch error when
//                                 the bytes do not hash to the name
//   POST /api/create              {"status":"success"} and the model is
//                                 listed; 400 with an error for a missing blob
//   DELETE /api/delete            200; 404 {"error":"model 'x' not found"}
//   GET  /api/version             {"version":"0.12.6"}
//
// Scripted behaviour: Fail() answers a path with a status and body (once,
// several times or always), Delay() holds the answer back, SetChatScript()
// replaces the chat stream by raw lines that may stop midway (the
// connection breaks without the stream's end), pause between lines or carry
// lines of any length. Every request is recorded.
//
// Thread safety: all methods may be called from any thread while the
// server runs; handlers run on the server's worker threads.
#ifndef BRM_OLLAMA_TESTING_FAKE_OLLAMA_H_
#define BRM_OLLAMA_TESTING_FAKE_OLLAMA_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace brm::httpclient::testing {
class TestServer;
}

namespace brm::ollama::testing {

struct FakeState;

// One request as the fake received it.
struct Recorded {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
  bool has_content_length = false;
  int64_t content_length = -1;
  std::string user_agent;
};

// Raw chat stream lines, each sent with a "\n" after it.
struct ChatScript {
  std::vector<std::string> lines;
  // False: the connection breaks after the lines, without the end of the
  // chunked answer (a server that died midway).
  bool complete = true;
  // Pause before each line.
  std::chrono::milliseconds delay{0};
  // Whether the script answers only the next chat (true) or every chat.
  bool once = true;
};

class FakeOllama {
 public:
  FakeOllama();
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  int port() const;

  // The installed models. The digest is plain hexadecimal as Ollama lists
  // it; an empty one is made up from the name.
  void AddModel(const std::string& name, const std::string& digest = "",
                int64_t size = 1000);
  void RemoveModel(const std::string& name);
  std::vector<std::string> ModelNames() const;

  // The answer every chat streams, one piece per line.
  void SetAnswer(std::vector<std::string> pieces);
  // The answer computed from the chat request's JSON body.
  void SetAnswerFn(
      std::function<std::vector<std::string>(const json::Value& request)> fn);
  void SetChatScript(ChatScript script);

  // Vectors have dims numbers; count, when set, replaces the number of
  // vectors answered (to fake a broken server).
  void SetEmbedDims(int dims);
  void SetEmbedCount(std::optional<int> count);
  // The vector the fake answers for one input (tests compare rankings).
  std::vector<float> EmbeddingOf(const std::string& input) const;

  // Answers the next `times` requests whose path is path (times < 0: every
  // request) with status, body and content type, before any other check.
  void Fail(const std::string& path, int status, std::string body,
            int times = 1, std::string content_type = "application/json");
  // A redirect answer (for the client's redirect rules).
  void Redirect(const std::string& path, int status, std::string location,
                int times = 1);
  // Holds every answer on path back by d before it starts.
  void Delay(const std::string& path, std::chrono::milliseconds d);

  // True once at least n chat streams have been broken off by their
  // client (the connection closed while lines were still to come), within
  // timeout.
  bool WaitBrokenOff(int n, std::chrono::milliseconds timeout) const;

  std::vector<Recorded> Requests() const;
  // The requests on path, in order.
  std::vector<Recorded> RequestsTo(const std::string& path) const;
  bool HasBlob(const std::string& hex_digest) const;
  std::optional<std::string> Blob(const std::string& hex_digest) const;
  void Clear();  // forgets requests, failures, scripts and delays

  // Ollama's chat stream lines, for scripts.
  static std::string ChatLine(const std::string& model,
                              const std::string& content);
  static std::string DoneLine(const std::string& model,
                              const std::string& content = "");
  static std::string ErrorLine(const std::string& message);

 private:
  void Install();

  std::unique_ptr<httpclient::testing::TestServer> server_;
  std::shared_ptr<FakeState> state_;
};

}  // namespace brm::ollama::testing

#endif  // BRM_OLLAMA_TESTING_FAKE_OLLAMA_H_
