// A fake Hugging Face model hub for tests: the parts of the hub's API and
// file storage that the program uses, served over TLS on 127.0.0.1 under the
// hub's real host names, with failures on demand.
//
//   hf::testing::FakeHub hub;              // serving once constructed
//   hub.AddRepo({.id = "owner/Model-GGUF",
//                .files = {{.name = "model.Q4_K_M.gguf", .content =
//                "GGUF.."}}});
//   auto repo = hf::GetRepo(ctx, "owner/Model-GGUF");   // reaches the fake
//
// While a FakeHub lives, every request of the hf module goes to it: its
// transport maps every host on port 443 to the fake and trusts only the
// fake's test CA, so the allowlists still see the real host names. Downloads
// of hub files (ResolveURL) take transport() with hf::FileHosts().
//
// Routes, with the hub's own member names:
//   GET /api/models?search=&filter=gguf&sort=downloads&direction=-1&limit=
//       the repos whose id holds the search text (any case) and that have a
//       GGUF file, most downloaded first: [{"_id","id","author"(when set),
//       "downloads","likes","gated","private","lastModified","tags"}]
//   GET /api/models/<owner>/<name>
//       {"_id","id","author","gated","private","cardData","sha",...};
//       404 {"error":"Repository not found"} for an unknown repo
//   GET /api/models/<owner>/<name>/tree/main
//       [{"type","oid","size","path","lfs":{"oid","size","pointerSize"}}]
//   GET /<owner>/<name>/resolve/main/<file>
//       a stored (LFS) file: 302 to the storage host
//       https://cdn-lfs.hf.co/repos/<owner>/<name>/<sha256>, which serves the
//       bytes with Range support; a small file: its bytes at once
//
// Scripted behaviour: Answer() replaces the answer of a path (once, several
// times or always) by any status, body and headers; Delay() holds answers
// back. Every request is recorded with its host and headers.
//
// Only one FakeHub may live at a time. Thread safety: all methods may be
// called from any thread while the fake serves.
#ifndef BRM_HF_TESTING_FAKE_HUB_H_
#define BRM_HF_TESTING_FAKE_HUB_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "base/testing/temp_dir.h"
#include "httpclient/client.h"

namespace httplib {
struct Request;
}
namespace brm::httpclient::testing {
class TestServer;
}

namespace brm::hf::testing {

struct HubFile {
  std::string name;     // the path in the repository
  std::string content;  // the bytes served
  // Listed with an "lfs" record whose oid is the SHA-256 of content (the
  // hub's stored files); false lists the file as a plain small file.
  bool lfs = true;
  std::optional<int64_t> size;     // replaces the listed size(s)
  std::optional<std::string> oid;  // replaces the listed SHA-256
  bool directory = false;          // listed as a folder
};

struct HubRepo {
  std::string id;  // "owner/name"
  std::string author;
  json::Value gated = false;  // false, "auto" or "manual" as the hub writes
  bool is_private = false;
  json::Value card_data;  // the model card's data; null leaves it out
  int64_t downloads = 0;
  int64_t likes = 0;
  std::string last_modified = "2026-10-01T08:00:00.000Z";
  std::vector<HubFile> files;
};

// One request as the fake received it.
struct HubRequest {
  std::string host;  // the Host header
  std::string method;
  std::string path;
  std::string query;  // the raw query, without "?"
  std::string user_agent;
  std::string accept;
  std::string range;
};

class FakeHub {
 public:
  // The host of the fake file storage.
  static constexpr char kStorageHost[] = "cdn-lfs.hf.co";

  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // The transport that reaches the fake under the hub's host names.
  std::shared_ptr<const httpclient::Client> transport() const {
    return transport_;
  }

  // Adds or replaces a repository.
  void AddRepo(HubRepo repo);

  // Answers the next `times` requests whose path is path (times < 0: every
  // one) with status, body and headers, before any other route.
  void Answer(const std::string& path, int status, std::string body,
              int times = 1,
              std::map<std::string, std::string> headers = {
                  {"Content-Type", "application/json"}});
  // Holds every answer on path back by d.
  void Delay(const std::string& path, std::chrono::milliseconds d);

  std::vector<HubRequest> Requests() const;
  void Clear();  // forgets requests, scripted answers and delays

 private:
  struct Canned {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
    int times = 1;
  };

  void Install();
  // Records the request, waits out its delay and, when an answer is
  // scripted for its path, gives it.
  std::optional<Canned> Begin(const httplib::Request& req);
  // The repository id, or nullopt when none is known.
  std::optional<HubRepo> Repo(const std::string& id) const;

  testutil::TempDir dir_;
  std::unique_ptr<httpclient::testing::TestServer> server_;
  std::shared_ptr<const httpclient::Client> transport_;

  mutable Mutex mu_;
  std::vector<HubRepo> repos_ GUARDED_BY(mu_);
  std::map<std::string, std::vector<Canned>> canned_ GUARDED_BY(mu_);
  std::map<std::string, std::chrono::milliseconds> delays_ GUARDED_BY(mu_);
  std::vector<HubRequest> requests_ GUARDED_BY(mu_);
};

}  // namespace brm::hf::testing

#endif  // BRM_HF_TESTING_FAKE_HUB_H_
