/*
 * Talks to a model server on the loopback interface: lists, embeds, creates and deletes models and
 * uploads blobs. Calls with a JSON body or none go through Do, which adds the content type, while
 * PushBlob hands its file request straight to Send. Send runs the transfer and settles its
 * outcome: body chunks go to the reply's on_data, and on_end runs once a 2xx body has arrived
 * whole. Calls that need the answer gather it with Collect and decode it in on_end.
 */
#include "ollama/client.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/loopback.h"
#include "base/strings.h"
#include "base/url.h"
#include "ollama/decode.h"
#include "ollama/loopback.h"

namespace brm::ollama {

namespace {

// The most bytes of an error answer that are kept for the error text.
constexpr size_t kMaxErrorBody = 1024;

// Ends a transfer whose body is not wanted (or no longer wanted); never
// leaves this file.
const Error ErrStopReading = Error::Sentinel("ollama: body not read");

}  // namespace

// Judges the host of each dial the HTTP client submits to it, in addition to the check New makes
// on the address text.
httpclient::AddressFilter LoopbackDial() {
  return [](const httpclient::Dial& dial) -> Result<void> {
    if (IsLoopbackHost(dial.host)) return Ok();
    return Errorf("ollama: refusing to dial %s",
                  JoinHostPort(dial.host, std::to_string(dial.port)));
  };
}

Result<Client> New(std::string_view address) {
  BRM_ASSIGN_OR_RETURN(URL u, ParseLoopbackHTTP(address, "ollama"));
  httpclient::ClientOptions options;
  options.timeouts.connect = std::chrono::seconds(5);
  options.address_filter = LoopbackDial();
  // Only scheme and host are kept, with no slash at the end, so each path given to Do or Send must
  // begin with one.
  return Client(u.scheme + "://" + u.host,
                std::make_shared<const httpclient::Client>(std::move(options)));
}

// A null json_body sends a request without a body, as Tags does; otherwise the text is copied into
// the request.
Result<void> Client::Do(const Context& ctx, std::string_view method,
                        std::string_view path, const std::string* json_body,
                        const Reply& reply) const {
  httpclient::Request request;
  request.method = std::string(method);
  // The server reads every request as JSON, the body-less GET included.
  request.headers.Set("Content-Type", "application/json");
  if (json_body != nullptr) request.body = *json_body;
  return Send(ctx, std::move(request), path, reply);
}

Result<void> Client::Send(const Context& ctx, httpclient::Request request,
                          std::string_view path, const Reply& reply) const {
  request.url = base_ + std::string(path);
  // A request that cannot be built never reached the server: its error is
  // the URL parser's own, not a transport failure.
  if (Result<URL> u = ParseURL(request.url); !u.ok()) return u.error();
  const std::string method = request.method;

  bool have_head = false;
  bool success = false;
  httpclient::Response head;
  std::string error_body;
  // The first error a reply callback returned: it comes back unchanged.
  std::optional<Error> reader_error;

  httpclient::StreamHandler handler;
  handler.on_head = [&](const httpclient::Response& h) -> Result<void> {
    have_head = true;
    head = h;
    success = h.status >= 200 && h.status <= 299;
    // With no on_data the status alone decides. The sentinel ends the transfer at the head and is
    // turned into success below, where on_end is skipped.
    if (success && !reply.on_data) return ErrStopReading;
    return Ok();
  };
  handler.on_data = [&](std::string_view chunk) -> Result<void> {
    if (!success) {
      // Takes only what still fits: with 1000 bytes held, a chunk of 100 adds 24 and the transfer
      // stops at 1024. Stopping there also keeps the subtraction from going below zero.
      error_body.append(chunk.substr(
          0, std::min(chunk.size(), kMaxErrorBody - error_body.size())));
      if (error_body.size() >= kMaxErrorBody) return ErrStopReading;
      return Ok();
    }
    Result<void> r = reply.on_data(chunk);
    // Remembered so that the caller's own error can be told from a transport failure once Stream
    // returns; Chat relies on this to recognise its done sentinel.
    if (!r.ok()) reader_error = r.error();
    return r;
  };

  Result<httpclient::Response> sent = http_->Stream(ctx, request, handler);
  if (!sent.ok()) {
    const Error& err = sent.error();
    // The order of these tests matters: the callback's error first, then the deliberate stop, then
    // a failure before any head, which gets the "ollama: " prefix, then a 2xx body that broke off.
    if (reader_error && err == *reader_error) return err;
    if (err == ErrStopReading) {
      if (success) return Ok();  // a body that is not read
    } else if (!have_head) {
      return Errorf("ollama: %w", err);
    } else if (success) {
      // The answer broke off while its body was being read.
      return err;
    }
    // An error answer that broke off still reports what arrived.
  }
  if (!success) {
    return Errorf("ollama: %s %s: %s: %s", method, path, head.Status(),
                  TrimSpace(error_body));
  }
  // Reached only after a 2xx answer whose body was read to its end, so on_end may treat what was
  // collected as complete.
  if (reply.on_end) return reply.on_end();
  return Ok();
}

// Keeps the pointer, not a copy, so body must outlive the transfer; callers pass a local that
// lives until Do returns.
Client::Reply Client::Collect(std::string* body,
                              std::function<Result<void>()> on_end) {
  Reply reply;
  reply.on_data = [body](std::string_view chunk) -> Result<void> {
    body->append(chunk);
    return Ok();
  };
  reply.on_end = std::move(on_end);
  return reply;
}

Result<std::vector<Model>> Client::Tags(const Context& ctx) const {
  std::string body;
  Result<std::vector<Model>> out = std::vector<Model>();
  Reply reply = Collect(&body, [&]() -> Result<void> {
    BRM_ASSIGN_OR_RETURN(json::Value v, internal::DecodeFirst(body));
    // A decoding error is returned as well as stored, so Do fails with it and the return of out
    // below is reached only with a list.
    out = internal::DecodeTags(v);
    if (!out.ok()) return out.error();
    return Ok();
  });
  BRM_RETURN_IF_ERROR(Do(ctx, "GET", "/api/tags", nullptr, reply));
  return out;
}

Result<std::vector<std::vector<float>>> Client::Embed(
    const Context& ctx, std::string_view model,
    const std::vector<std::string>& inputs) const {
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  body["input"] = inputs;
  std::string text = json::Dump(body);

  std::string collected;
  Result<std::vector<std::vector<float>>> out =
      std::vector<std::vector<float>>();
  Reply reply = Collect(&collected, [&]() -> Result<void> {
    BRM_ASSIGN_OR_RETURN(json::Value v, internal::DecodeFirst(collected));
    out = internal::DecodeEmbeddings(v);
    if (!out.ok()) return out.error();
    return Ok();
  });
  BRM_RETURN_IF_ERROR(Do(ctx, "POST", "/api/embed", &text, reply));
  // Ensures one vector per input, so callers can pair them by index; 2 vectors for 3 inputs give
  // "got 2 embeddings for 3 inputs".
  if (out->size() != inputs.size()) {
    return Errorf("ollama: got %d embeddings for %d inputs", out->size(),
                  inputs.size());
  }
  return out;
}

// Checks the file before anything is sent. A negative size skips the length check. The digest is
// given without "sha256:", which is added here, and the answer's body is not read.
Result<void> Client::PushBlob(const Context& ctx, std::string_view digest,
                              const std::string& path, int64_t size) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error::PathError("stat", path, errno);
  }
  if (size >= 0 && static_cast<int64_t>(st.st_size) != size) {
    return Errorf("ollama: %s holds %d bytes, not %d", path,
                  static_cast<int64_t>(st.st_size), size);
  }
  httpclient::Request request;
  request.method = "POST";
  request.headers.Set("Content-Type", "application/octet-stream");
  request.body_file = path;
  return Send(ctx, std::move(request),
              "/api/blobs/sha256:" + std::string(digest), Reply{});
}

Result<void> Client::Create(
    const Context& ctx, std::string_view model,
    const std::map<std::string, std::string>& files) const {
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  json::Value f = json::Value::object();
  // Digests go out exactly as given; unlike PushBlob, nothing is put in front of them.
  for (const auto& [name, digest] : files) f[name] = digest;  // sorted
  body["files"] = std::move(f);
  body["stream"] = false;
  std::string text = json::Dump(body);

  std::string collected;
  Reply reply = Collect(&collected, [&]() -> Result<void> {
    // A reply that is not JSON carries no error: the model was made.
    Result<json::Value> v = internal::DecodeFirst(collected);
    if (!v.ok()) return Ok();
    Result<std::string> err = internal::DecodeErrorMember(*v);
    // A 2xx status is not enough: the server can report a failed creation in an error member of
    // the body, so that is looked at too.
    if (err.ok() && !err->empty()) return Error("ollama: " + *err);
    return Ok();
  });
  return Do(ctx, "POST", "/api/create", &text, reply);
}

// No reply callbacks are given, so any 2xx status is success and any other comes back as Send's
// status error.
Result<void> Client::Delete(const Context& ctx, std::string_view model) const {
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  std::string text = json::Dump(body);
  return Do(ctx, "DELETE", "/api/delete", &text, Reply{});
}

}  // namespace brm::ollama
