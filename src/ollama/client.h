// The client of the local model server (Ollama) over its HTTP API.
//
// The model server runs the chat and embedding models on this computer and
// is reached by plain HTTP on a loopback address only: New() accepts only an
// http URL whose host is a loopback host, and every connection the client
// opens passes a dial check that refuses any other host. The client uses no
// proxy, sets a 5 s connect time-out and no overall time-out, so a request
// lasts as long as the caller's Context. Redirects are not followed: a 3xx
// answer is reported like any other status that is not 2xx.
//
// Client is a cheap handle: copies share one immutable HTTP client, and
// every method is safe to call from many threads at once. Chat() calls its
// token callback on the calling thread, one piece at a time, in order.
#ifndef BRM_OLLAMA_CLIENT_H_
#define BRM_OLLAMA_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"

namespace brm::ollama {

// One chat message, "role" and "content" in JSON; also the message type of
// the assistant, the online clients and the web chat endpoint.
struct Message {
  std::string role;
  std::string content;

  bool operator==(const Message&) const = default;
};

// One entry of the model server's tag list.
struct Model {
  std::string name;    // the model-server tag
  std::string digest;  // as the server reports it (may carry "sha256:")
  int64_t size = 0;    // bytes
};

// Receives each piece of a chat answer; an error ends the chat with it.
using TokenFn = std::function<Result<void>(std::string_view piece)>;

class Client {
 public:
  // The installed models. On failure the list is not given.
  Result<std::vector<Model>> Tags(const Context& ctx) const;

  // Streams one answer of model to messages; each piece of answer text goes
  // to on_token in arrival order. The server's own errors read
  // "ollama: <text>".
  Result<void> Chat(const Context& ctx, std::string_view model,
                    const std::vector<Message>& messages,
                    const TokenFn& on_token) const;

  // One embedding vector per input, in input order.
  Result<std::vector<std::vector<float>>> Embed(
      const Context& ctx, std::string_view model,
      const std::vector<std::string>& inputs) const;

  // Uploads the file at path as the blob "sha256:<digest>", streamed from
  // disk and never held in memory. size, when 0 or more, is the length the
  // caller recorded for the file; a file of another length is refused
  // before anything is sent.
  Result<void> PushBlob(const Context& ctx, std::string_view digest,
                        const std::string& path, int64_t size) const;

  // Creates model from uploaded blobs: files maps a file name to
  // "sha256:<hex digest>".
  Result<void> Create(const Context& ctx, std::string_view model,
                      const std::map<std::string, std::string>& files) const;

  // Removes model. A missing model's error holds "404".
  Result<void> Delete(const Context& ctx, std::string_view model) const;

  // The scheme, "://" and host (with port) every request goes to.
  const std::string& base() const { return base_; }

 private:
  friend Result<Client> New(std::string_view address);

  // What a request does with a 2xx answer's body: on_data gets each chunk
  // (null: the body is not read), on_end runs when the body is complete.
  struct Reply {
    std::function<Result<void>(std::string_view chunk)> on_data;
    std::function<Result<void>()> on_end;
  };

  // A reply that collects the whole body into *body and then runs on_end.
  static Reply Collect(std::string* body, std::function<Result<void>()> on_end);

  Client(std::string base, std::shared_ptr<const httpclient::Client> http)
      : base_(std::move(base)), http_(std::move(http)) {}

  Result<void> Do(const Context& ctx, std::string_view method,
                  std::string_view path, const std::string* json_body,
                  const Reply& reply) const;
  Result<void> Send(const Context& ctx, httpclient::Request request,
                    std::string_view path, const Reply& reply) const;

  std::string base_;
  std::shared_ptr<const httpclient::Client> http_;
};

// A client for the model server at address: an http URL whose host passes
// IsLoopbackHost and whose path is empty or "/". Anything else fails with
// "ollama: %q is not an http address on loopback"; a text that does not
// parse as a URL fails with the URL parser's own error. Never contacts the
// server.
Result<Client> New(std::string_view address);

// The connect-step check of every dial: a loopback host passes, any other
// fails with "ollama: refusing to dial <host:port>". Exposed for tests.
httpclient::AddressFilter LoopbackDial();

}  // namespace brm::ollama

#endif  // BRM_OLLAMA_CLIENT_H_
