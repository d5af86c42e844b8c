/*
 * Runs an in-memory model hub behind a local TLS server and points the hf module at it. The
 * constructor makes certificates, installs the routes, starts the server and only then sets the
 * transport. Each request first goes through Begin(), which records it, waits out a delay and may
 * return a scripted answer; otherwise a route builds the answer from the stored repositories. Test
 * threads and server threads share repositories, scripts, delays and the request log under mu_.
 * The routes work on copies, so the lock is not held while an answer is built.
 */
#include "hf/testing/fake_hub.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/digest.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "fetch/client.h"
#include "hf/hf.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"

namespace brm::hf::testing {

namespace {

// The brm:: qualifier reaches the base function, which this wrapper hides inside the namespace.
std::string Sha256Hex(std::string_view data) {
  return brm::Sha256Hex(data).value();
}

void SetJSON(httplib::Response& res, int status, const json::Value& v) {
  res.status = status;
  res.set_content(json::Dump(v), "application/json; charset=utf-8");
}

void SetError(httplib::Response& res, int status, const std::string& text) {
  SetJSON(res, status, json::Value{{"error", text}});
}

// A folder does not count, even if its name ends in ".gguf".
bool HasGGUF(const HubRepo& r) {
  return std::any_of(r.files.begin(), r.files.end(), [](const HubFile& f) {
    return !f.directory && AsciiLower(f.name).ends_with(".gguf");
  });
}

// A size set by the test changes only what the listings say. The served bytes stay those of
// content, so a test can make the two disagree.
int64_t ListedSize(const HubFile& f) {
  return f.size ? *f.size : static_cast<int64_t>(f.content.size());
}

}  // namespace

FakeHub::FakeHub() {
  // One server plays the hub and its storage, so its certificate must name all of these hosts for
  // the client's TLS check to pass.
  brm::Result<httpclient::testing::TestCerts> certs =
      httpclient::testing::MakeCerts(
          dir_.path(), {kHubHost, kHubWWWHost, kStorageHost}, {"127.0.0.1"});
  // A constructor cannot return an error, so a failure here ends the test program.
  if (!certs.ok()) {
    std::fprintf(stderr, "FakeHub: %s\n", certs.error().text().c_str());
    std::abort();
  }
  server_ = std::make_unique<httpclient::testing::TestServer>(*certs);
  // The routes go in before Start(), so that the first request already finds them. The port is
  // read afterwards for the mapping.
  Install();
  server_->Start();
  // Starting from the module's own options keeps its other settings under test; only the CA and
  // the host mapping are changed.
  httpclient::ClientOptions o = fetch::TransportOptions();
  o.ca_pem = certs->ca_pem;
  o.host_mappings.push_back({"", 443, "127.0.0.1", server_->port()});
  transport_ = std::make_shared<const httpclient::Client>(o);
  SetTransport(transport_);
}

FakeHub::~FakeHub() {
  // The module lets go of this transport first, so that no new request of its own heads for a
  // stopped server.
  SetTransport(nullptr);
  server_->Stop();
}

void FakeHub::AddRepo(HubRepo repo) {
  MutexLock lock(&mu_);
  for (HubRepo& r : repos_) {
    if (r.id == repo.id) {
      // A replaced repository keeps its place in the list, which decides the order among equal
      // download counts in a search.
      r = std::move(repo);
      return;
    }
  }
  repos_.push_back(std::move(repo));
}

void FakeHub::Answer(const std::string& path, int status, std::string body,
                     int times, std::map<std::string, std::string> headers) {
  MutexLock lock(&mu_);
  // Answers for one path queue up in the order they were added. One whose times is not positive is
  // never used up, so those behind it wait until Clear().
  canned_[path].push_back({status, std::move(body), std::move(headers), times});
}

void FakeHub::Delay(const std::string& path, std::chrono::milliseconds d) {
  MutexLock lock(&mu_);
  // A second call for the same path replaces the delay. Paths are compared without the query.
  delays_[path] = d;
}

std::vector<HubRequest> FakeHub::Requests() const {
  MutexLock lock(&mu_);
  return requests_;
}

// The repositories stay, so a test can set up once and then watch a fresh series of requests.
void FakeHub::Clear() {
  MutexLock lock(&mu_);
  requests_.clear();
  canned_.clear();
  delays_.clear();
}

std::optional<HubRepo> FakeHub::Repo(const std::string& id) const {
  MutexLock lock(&mu_);
  for (const HubRepo& r : repos_) {
    // The copy stays valid after the lock is released, even if AddRepo() replaces the repository
    // meanwhile.
    if (r.id == id) return r;
  }
  return std::nullopt;
}

std::optional<FakeHub::Canned> FakeHub::Begin(const httplib::Request& req) {
  HubRequest r;
  r.host = req.get_header_value("Host");
  r.method = req.method;
  r.path = req.path;
  size_t q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  r.user_agent = req.get_header_value("User-Agent");
  r.accept = req.get_header_value("Accept");
  r.range = req.get_header_value("Range");
  std::chrono::milliseconds delay{0};
  std::optional<Canned> due;
  {
    MutexLock lock(&mu_);
    // The request is recorded before the delay, so a test can see it while its answer is still
    // held back. r is moved from here, so the lookups below use req.path.
    requests_.push_back(std::move(r));
    if (auto d = delays_.find(req.path); d != delays_.end()) delay = d->second;
    if (auto c = canned_.find(req.path);
        c != canned_.end() && !c->second.empty()) {
      Canned& first = c->second.front();
      // The copy must come before the erase, which destroys the entry. With times 2, the first
      // request lowers it to 1, the second to 0 and removes it, and the third gets the next script
      // or the normal route.
      due = first;
      if (first.times > 0 && --first.times == 0)
        c->second.erase(c->second.begin());
    }
  }
  // Sleeping outside the lock lets other requests and the test's own calls go on.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  return due;
}

void FakeHub::Install() {
  httplib::Server& srv = server_->server();

  // Every request passes here first: recorded, delayed, maybe scripted.
  srv.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<Canned> c = Begin(req);
        if (!c) return httplib::Server::HandlerResponse::Unhandled;
        res.status = c->status;
        std::string type = "text/plain";
        for (const auto& [k, v] : c->headers) {
          // The type is handed to set_content, which writes that header itself. Without a scripted
          // type the body goes out as text/plain.
          if (EqualFoldAscii(k, "Content-Type")) {
            type = v;
          } else {
            res.set_header(k, v);
          }
        }
        res.set_content(c->body, type.c_str());
        // Handled ends the routing, so a script also works for a path that no route serves.
        return httplib::Server::HandlerResponse::Handled;
      });

  srv.Get("/api/models", [this](const httplib::Request& req,
                                httplib::Response& res) {
    std::string search = utf8::ToLower(req.get_param_value("search"));
    // A missing or unreadable limit counts as 1000.
    int64_t limit = ParseInt(req.get_param_value("limit")).value_or(1000);
    std::vector<HubRepo> found;
    {
      MutexLock lock(&mu_);
      for (const HubRepo& r : repos_) {
        // An empty search text is found in every id, so it lists all repositories with a GGUF
        // file.
        if (utf8::ToLower(r.id).find(search) != std::string::npos && HasGGUF(r))
          found.push_back(r);
      }
    }
    // The stable sort keeps equal download counts in stored order, so results are repeatable.
    std::stable_sort(found.begin(), found.end(),
                     [](const HubRepo& a, const HubRepo& b) {
                       return a.downloads > b.downloads;
                     });
    json::Value list = json::Value::array();
    for (const HubRepo& r : found) {
      // Cutting after the sort keeps the most downloaded; a limit of 0 gives an empty list.
      if (static_cast<int64_t>(list.size()) >= limit) break;
      json::Value v = json::Value::object();
      v["_id"] = Sha256Hex(r.id).substr(0, 24);
      v["id"] = r.id;
      if (!r.author.empty()) v["author"] = r.author;
      v["downloads"] = r.downloads;
      v["likes"] = r.likes;
      v["gated"] = r.gated;
      v["private"] = r.is_private;
      v["lastModified"] = r.last_modified;
      v["tags"] = {"gguf"};
      list.push_back(std::move(v));
    }
    SetJSON(res, 200, list);
  });

  // Each group stops at a slash, so a longer path such as ".../tree/main" does not land here.
  srv.Get(R"(/api/models/([^/]+/[^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<HubRepo> r = Repo(req.matches[1]);
            if (!r) {
              SetError(res, 404, "Repository not found");
              return;
            }
            json::Value v = json::Value::object();
            v["_id"] = Sha256Hex(r->id).substr(0, 24);
            v["id"] = r->id;
            v["author"] = r->author;
            // Derived from the id alone, so it stays the same when the files change.
            v["sha"] = Sha256Hex(r->id + "@main").substr(0, 40);
            v["gated"] = r->gated;
            v["private"] = r->is_private;
            v["downloads"] = r->downloads;
            v["likes"] = r->likes;
            v["lastModified"] = r->last_modified;
            if (!r->card_data.is_null()) v["cardData"] = r->card_data;
            json::Value siblings = json::Value::array();
            for (const HubFile& f : r->files) {
              if (!f.directory) siblings.push_back({{"rfilename", f.name}});
            }
            v["siblings"] = std::move(siblings);
            SetJSON(res, 200, v);
          });

  srv.Get(R"(/api/models/([^/]+/[^/]+)/tree/main)",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<HubRepo> r = Repo(req.matches[1]);
            if (!r) {
              SetError(res, 404, "Repository not found");
              return;
            }
            json::Value list = json::Value::array();
            for (const HubFile& f : r->files) {
              json::Value e = json::Value::object();
              e["type"] = f.directory ? "directory" : "file";
              e["oid"] = Sha256Hex(f.name).substr(0, 40);
              e["size"] = f.directory ? 0 : ListedSize(f);
              e["path"] = f.name;
              if (f.lfs && !f.directory) {
                // A replaced oid appears only in this listing. The redirect and the storage route
                // use the real hash, so a test can provoke a checksum mismatch.
                e["lfs"] = {{"oid", f.oid ? *f.oid : Sha256Hex(f.content)},
                            {"size", ListedSize(f)},
                            {"pointerSize", 134}};
              }
              list.push_back(std::move(e));
            }
            SetJSON(res, 200, list);
          });

  // The file group may contain slashes, so files inside folders resolve too.
  srv.Get(R"(/([^/]+/[^/]+)/resolve/main/(.+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<HubRepo> r = Repo(req.matches[1]);
            std::string name = req.matches[2];
            const HubFile* file = nullptr;
            if (r) {
              for (const HubFile& f : r->files) {
                // The pointer leads into the local copy r, which lives until the handler returns.
                if (f.name == name && !f.directory) file = &f;
              }
            }
            if (file == nullptr) {
              SetError(res, 404, "Entry not found");
              return;
            }
            if (!file->lfs) {
              res.set_content(file->content, "application/octet-stream");
              return;
            }
            res.status = 302;
            // The hash in the link is all the storage route needs to find the bytes again; the
            // file name is not passed on.
            res.set_header("Location", std::string("https://") + kStorageHost +
                                           "/repos/" + r->id + "/" +
                                           Sha256Hex(file->content));
          });

  srv.Get(R"(/repos/([^/]+/[^/]+)/([0-9a-f]{64}))",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<HubRepo> r = Repo(req.matches[1]);
            std::string sha = req.matches[2];
            if (r) {
              for (const HubFile& f : r->files) {
                // The lookup goes by content, so two files with equal bytes share one storage
                // link.
                if (!f.directory && Sha256Hex(f.content) == sha) {
                  // The whole content is handed over; httplib cuts out the part that a Range
                  // header asks for.
                  res.set_content(f.content, "application/octet-stream");
                  return;
                }
              }
            }
            // The storage host answers in plain text, unlike the JSON errors of the hub routes.
            res.status = 404;
            res.set_content("NoSuchKey", "text/plain");
          });
}

}  // namespace brm::hf::testing
