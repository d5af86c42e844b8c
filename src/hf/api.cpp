// The hub's API: one GET per question, its answer read by decode.cpp.
#include <chrono>

#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/url.h"
#include "fetch/client.h"
#include "hf/decode.h"
#include "hf/hf.h"

namespace brm::hf {

namespace {

using namespace std::chrono_literals;

// Counts for one Get, so GetRepo, which may ask twice, can take up to 40 seconds.
constexpr auto kRequestLimit = 20s;
constexpr size_t kMaxBody = 2 << 20;  // 2 MiB

constexpr char kUnreachable[] = "Could not reach Hugging Face.";

// Set once at start and read by every request; the transport only by tests.
Mutex settings_mu;
std::string version GUARDED_BY(settings_mu) = "dev";
std::shared_ptr<const httpclient::Client> transport GUARDED_BY(settings_mu);

// Returns a shared pointer taken under the lock, so a running request keeps its client alive even
// if SetTransport swaps it meanwhile.
std::shared_ptr<const httpclient::Client> Transport() {
  MutexLock lock(&settings_mu);
  return transport ? transport : fetch::Transport();
}

// API requests and their redirects stay on the hub's own host.
fetch::Allowlist APIHosts() { return {{kHubHost}, {}, "an allowed host"}; }

// The text goes in twice, as the error's own message and in the hf Error that IsError finds. The
// extra copy is made before text is moved away. The code is the HTTP status, or 0 when there was
// no status or a 200 answer could not be used.
brm::Error HubError(std::string text, int code,
                    std::optional<brm::Error> cause = std::nullopt) {
  std::string shown = text;
  return brm::Error::WithPayload(std::move(shown), Error{std::move(text), code},
                                 std::move(cause));
}

// Stops a transfer whose answer is not read further; never leaves this file.
const brm::Error ErrStop = brm::Error::Sentinel("hf: answer not read");

using Decoder = std::function<brm::Result<void>(const json::Value& body)>;

// One API request: GET https://<hub><path>?<query> (the query already
// escaped), its answer decoded by decode. repo is the repository asked
// about, empty for a search; it decides the texts of 401, 403 and 404.
brm::Result<void> Get(const Context& ctx, std::string_view path,
                      std::string_view query, const Decoder& decode,
                      std::string_view repo) {
  auto [limited, cancel] = WithTimeout(ctx, kRequestLimit);
  httpclient::Request req;
  req.url = std::string("https://") + kHubHost + std::string(path);
  if (!query.empty()) req.url += "?" + std::string(query);
  req.headers.Set("User-Agent", "Brindlemarsh/" + Version());
  req.headers.Set("Accept", "application/json");

  // Stays 0 until a response head arrives, which is how a failed connection is told from a refusal
  // by the hub.
  int status = 0;
  // Tells our own stop for length from a transfer that broke off.
  bool too_long = false;
  std::string body;
  httpclient::StreamHandler handler;
  handler.on_head = [&](const httpclient::Response& head) -> brm::Result<void> {
    status = head.status;
    if (status != 200) return ErrStop;  // the body is of no use
    return Ok();
  };
  handler.on_data = [&](std::string_view chunk) -> brm::Result<void> {
    // Since body never grows past kMaxBody, the subtraction cannot wrap. With 2097150 bytes held,
    // a chunk of 2 still fits and a chunk of 3 stops the transfer.
    if (chunk.size() > kMaxBody - body.size()) {
      too_long = true;
      return ErrStop;
    }
    body.append(chunk);
    return Ok();
  };
  fetch::Client client(APIHosts(), Transport());
  brm::Result<httpclient::Response> answer =
      client.Stream(limited, req, handler);

  // The status is looked at before answer, because on_head ends every transfer that is not a 200
  // with ErrStop, and that error must not reach the caller.
  if (status == 0) {
    return HubError(
        kUnreachable, 0,
        answer.ok() ? std::nullopt : std::optional<brm::Error>(answer.error()));
  }
  // A search passes an empty repo, so its 404, 401 and 403 fall through to the general text below
  // but keep their status.
  if (status == 404 && !repo.empty()) {
    return HubError("No repo " + std::string(repo) + " on Hugging Face.", 404);
  }
  if ((status == 401 || status == 403) && !repo.empty()) {
    return HubError(
        "This model needs a Hugging Face account. Brindlemarsh does not "
        "sign in.",
        status);
  }
  if (status == 429) {
    return HubError("Hugging Face is busy. Try again in a minute.", 429);
  }
  if (status != 200) return HubError(kUnreachable, status);
  // Must come before the check of answer, which would otherwise report ErrStop as the cause.
  if (too_long) {
    return HubError(kUnreachable, 0,
                    Errorf("hf: answer longer than %d bytes", kMaxBody));
  }
  if (!answer.ok()) return HubError(kUnreachable, 0, answer.error());
  // Only a complete 200 answer gets this far, so the parser does not see a cut-off body from a
  // broken transfer.
  brm::Result<json::Value> doc = json::Parse(body);
  if (!doc.ok()) return HubError(kUnreachable, 0, doc.error());
  if (auto r = decode(*doc); !r.ok())
    return HubError(kUnreachable, 0, r.error());
  return Ok();
}

}  // namespace

std::string Version() {
  MutexLock lock(&settings_mu);
  return version;
}

void SetVersion(std::string v) {
  MutexLock lock(&settings_mu);
  version = std::move(v);
}

// A null pointer brings back the default, fetch::Transport().
void SetTransport(std::shared_ptr<const httpclient::Client> t) {
  MutexLock lock(&settings_mu);
  transport = std::move(t);
}

// Wider than APIHosts, because the hub redirects a file download to a storage host. The leading
// dots keep out a domain that merely ends in the same letters.
fetch::Allowlist FileHosts() {
  return {{kHubHost},
          {std::string(".") + kHubHost, std::string(".") + kStorageDomain},
          "an allowed host"};
}

const Error* IsError(const brm::Error& err) { return err.As<Error>(); }

// Compares the exact name, upper and lower case included, and returns a copy. A gated repository
// has no files listed, so nothing is found in it.
std::optional<File> Repo::Find(std::string_view name) const {
  for (const File& f : files) {
    if (f.file == name) return f;
  }
  return std::nullopt;
}

// The decoder fills hits before Get returns, so the captured reference stays valid. Only the
// user's words need escaping: an "&" left as it is would start a new parameter.
brm::Result<std::vector<Result>> Search(const Context& ctx,
                                        std::string_view query) {
  std::vector<Result> hits;
  Decoder decode = [&](const json::Value& body) -> brm::Result<void> {
    BRM_ASSIGN_OR_RETURN(hits, internal::DecodeHits(body));
    return Ok();
  };
  BRM_RETURN_IF_ERROR(
      Get(ctx, "/api/models",
          "search=" + QueryEscape(query) +
              "&filter=gguf&sort=downloads&direction=-1&limit=20",
          decode, ""));
  return hits;
}

// The order matters: the first answer says whether the repository is gated, and only then is the
// listing worth asking for. If the listing fails, the whole call fails and the half-filled repo is
// dropped.
brm::Result<Repo> GetRepo(const Context& ctx, std::string_view id) {
  Repo repo;
  Decoder decode_repo = [&](const json::Value& body) -> brm::Result<void> {
    BRM_ASSIGN_OR_RETURN(repo, internal::DecodeRepo(id, body));
    return Ok();
  };
  std::string path = "/api/models/" + std::string(id);
  BRM_RETURN_IF_ERROR(Get(ctx, path, "", decode_repo, id));
  if (repo.gated) return repo;  // its files are not listed to strangers
  Decoder decode_tree = [&](const json::Value& body) -> brm::Result<void> {
    BRM_ASSIGN_OR_RETURN(repo.files, internal::DecodeTree(body));
    return Ok();
  };
  BRM_RETURN_IF_ERROR(Get(ctx, path + "/tree/main", "", decode_tree, id));
  return repo;
}

}  // namespace brm::hf
