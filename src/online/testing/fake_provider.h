// A fake online AI service for tests: the two streamed chat APIs the
// online client speaks, over HTTPS on an ephemeral port of 127.0.0.1, with
// a certificate for the providers' host names from a test CA of its own.
//
//   FakeProvider fake;                     // serving once constructed
//   fake.SetAnswer({"Boil ", "the water."});
//   auto client = online::NewClient(settings, keys, fake.Options());
//
// Routes, with the services' own framing:
//   POST .../v1/messages        the Anthropic Messages API: server-sent
//                               events message_start, content_block_start,
//                               ping, one content_block_delta (text_delta)
//                               per piece, content_block_stop,
//                               message_delta (end_turn) and message_stop
//   POST .../chat/completions   the OpenAI chat completions API: one
//                               "data:" chunk per piece (the first carrying
//                               the role), a chunk with finish_reason
//                               "stop", then "data: [DONE]"
// Answers are chunked and written the way a real service's arrive: every
// event split across two writes with a pause between them, and ": ping"
// comment lines (keep-alives) between events. With a key set, a request
// that does not carry it (x-api-key, or "Authorization: Bearer") gets the
// service's 401 answer.
//
// Scripted behaviour: SetScript() replaces the next answer (or every one)
// by raw pieces of the body with pauses, optionally broken off without the
// end of the chunked answer; Fail() answers with a status and body;
// Redirect() with a redirect. The static builders make the events of both
// formats for scripts. Every request is recorded.
//
// Thread safety: all methods may be called from any thread while the
// server runs; handlers run on the server's worker threads.
#ifndef BRM_ONLINE_TESTING_FAKE_PROVIDER_H_
#define BRM_ONLINE_TESTING_FAKE_PROVIDER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "httpmsg/headers.h"
#include "online/client.h"
#include "online/host_client.h"

namespace brm::testutil {
class TempDir;
}
namespace brm::httpclient::testing {
class TestServer;
}

namespace brm::online::testing {

// One request as the fake received it.
struct Recorded {
  std::string method;
  std::string path;
  httpmsg::Headers headers;
  std::string body;
};

// One write of a scripted body.
struct Piece {
  std::string bytes;
  std::chrono::milliseconds pause{0};  // before the write
};

struct Script {
  std::vector<Piece> pieces;
  // False: the connection breaks after the pieces, without the end of the
  // chunked answer (a service that went away midway).
  bool complete = true;
  // Whether the script answers only the next chat (true) or every chat.
  bool once = true;
};

class FakeProvider {
 public:
  // The providers' fixed hosts and ai.example.org (for protostar).
  FakeProvider();
  // A certificate for these host names only.
  explicit FakeProvider(const std::vector<std::string>& hosts);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port() const;
  // The road from a client to this fake, for every host its certificate
  // names (a made-up public address, connected to the local port).
  Transport transport() const;
  // transport() with limits short enough for tests to wait for: idle and
  // limit as given.
  ClientOptions Options(
      std::chrono::milliseconds idle = std::chrono::seconds(60),
      std::chrono::milliseconds limit = std::chrono::seconds(300)) const;

  // The text every chat answers, one piece per event.
  void SetAnswer(std::vector<std::string> pieces) EXCLUDES(mu_);
  void SetScript(Script script) EXCLUDES(mu_);
  // The key a request must carry; empty (the default) takes any.
  void SetKey(std::string key) EXCLUDES(mu_);
  // Answers the next `times` chats (times < 0: every chat) with status and
  // a JSON body, before any other check.
  void Fail(int status, std::string body, int times = 1) EXCLUDES(mu_);
  void Redirect(int status, std::string location, int times = 1) EXCLUDES(mu_);

  std::vector<Recorded> Requests() const EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);  // forgets requests, scripts and failures

  // Anthropic events ("event: <type>\ndata: <json>\n\n").
  static std::string AnthropicEvent(std::string_view type,
                                    std::string_view json);
  static std::string AnthropicText(std::string_view text);
  static std::string AnthropicStop(std::string_view stop_reason);
  static std::string AnthropicError(std::string_view type,
                                    std::string_view message);
  // OpenAI chunks ("data: <json>\n\n"); finish_reason empty for none.
  static std::string OpenAIChunk(std::string_view content,
                                 std::string_view finish_reason = "");
  static std::string OpenAIDone();  // "data: [DONE]\n\n"
  // A comment line that keeps an idle connection open.
  static std::string KeepAlive();  // ": ping\n\n"
  // events cut into pieces of at most n bytes, each after pause.
  static std::vector<Piece> Split(
      std::string_view events, size_t n,
      std::chrono::milliseconds pause = std::chrono::milliseconds(1));

 private:
  struct Canned {
    int status = 0;
    std::string body;
    std::string location;
    int times = 1;
  };

  void Install();
  // The answer of one chat in format "anthropic" or "openai".
  Script Answer(const std::string& format, const std::string& model)
      EXCLUDES(mu_);

  std::unique_ptr<testutil::TempDir> dir_;
  std::string ca_pem_;
  std::unique_ptr<httpclient::testing::TestServer> server_;

  mutable Mutex mu_;
  std::vector<std::string> answer_ GUARDED_BY(mu_);
  std::optional<Script> script_ GUARDED_BY(mu_);
  std::string key_ GUARDED_BY(mu_);
  std::vector<Canned> canned_ GUARDED_BY(mu_);
  std::vector<Recorded> requests_ GUARDED_BY(mu_);
};

}  // namespace brm::online::testing

#endif  // BRM_ONLINE_TESTING_FAKE_PROVIDER_H_
