/*
 * Supplies test books and catalogue records, and two ways to drive a download of them. Books are
 * built in memory, and a record takes its size and digest from the same bytes, so both agree with
 * whatever serves those bytes. Downloads run either through the real fetch code against an HTTP
 * handler that can slow or break off its answers, or through the gate, which opens no connection.
 * In the gate, test calls queue commands under one mutex and a transfer loop on another thread
 * takes them in order, writing the file as it goes.
 */
#include "server/testing/packs_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "fetch/errors.h"
#include "zim/zimwriter/writer.h"

namespace brm::server::testing {

namespace {

constexpr auto kWait = std::chrono::seconds(10);

}  // namespace

// A 32-bit xorshift generator that keeps the low byte of each state. Seed 1 gives state 270369
// (0x42021) first, so the first byte is 0x21. The seed must not be 0, since that state never
// changes and every byte would be 0.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

Server::DownloadRoutine DownloadOver(
    std::shared_ptr<const httpclient::Client> transport,
    fetch::Settings settings, std::chrono::milliseconds pause) {
  settings.transport = std::move(transport);
  return [settings, pause](const Context& ctx, const std::string& folder,
                           const fetch::Progress& progress,
                           const catalog::Pack& pack,
                           const fetch::Allowlist& allow) {
    if (pause.count() == 0) {
      return fetch::DownloadFrom(ctx, folder, progress, pack, allow, settings);
    }
    // Holds progress by reference, which works because the wrapper is used within this call.
    auto slow = [&progress, pause](int64_t done, int64_t total) {
      std::this_thread::sleep_for(pause);
      progress(done, total);
    };
    return fetch::DownloadFrom(ctx, folder, slow, pack, allow, settings);
  };
}

// The route matches lower-case letters and dots only, so a pack id with a digit or hyphen gets no
// file here.
void ServeFiles(httplib::Server& server, MirrorFiles mirror) {
  server.Get(R"(/f/([a-z.]+))", [mirror](const httplib::Request& req,
                                         httplib::Response& res) {
    // Runs before the lookup, so it also sees requests that end in 404.
    const size_t cut = mirror.before ? mirror.before(req) : 0;
    auto f = mirror.files->find(req.matches[1]);
    if (f == mirror.files->end()) {
      res.status = 404;
      return;
    }
    // The handler answers ranges itself, as a mirror of whole files does.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string& bytes = f->second;
    size_t from = 0;
    if (std::string range = req.get_header_value("Range"); !range.empty()) {
      // Parsing stops at the hyphen: for a 100-byte file, "bytes=40-" gives 40, the header "bytes
      // 40-99/100" and a 60-byte answer.
      from = std::stoul(std::string(TrimPrefix(range, "bytes=")));
      res.status = 206;
      res.set_header("Content-Range", Sprintf("bytes %d-%d/%d", from,
                                              bytes.size() - 1, bytes.size()));
    }
    // The provider runs after this handler has returned and reads the map's string by reference,
    // so that entry must not change while an answer is being sent.
    res.set_content_provider(
        bytes.size() - from, "application/octet-stream",
        [&bytes, from, cut, mirror](size_t offset, size_t length,
                                    httplib::DataSink& sink) {
          // offset counts from the start of the answer, not of the file. With cut 10 and piece 4
          // the calls send 4, 4 and 2 bytes, then false ends the connection short of the announced
          // length. An answer no longer than cut completes normally.
          if (cut > 0 && offset >= cut) return false;  // breaks off
          size_t n = length;
          if (mirror.piece > 0) n = std::min(n, mirror.piece);
          if (cut > 0) n = std::min(n, cut - offset);
          if (mirror.pause.count() > 0)
            std::this_thread::sleep_for(mirror.pause);
          return sink.write(bytes.data() + from + offset, n);
        });
  });
}

Result<std::string> BookBytes(
    std::string_view title, uint8_t seed,
    const std::vector<std::pair<std::string, std::string>>& pages) {
  std::vector<zimwriter::Item> items;
  items.push_back(zimwriter::Metadata("Title", std::string(title)));
  for (size_t i = 0; i < pages.size(); ++i) {
    // Titles and texts go into the HTML unescaped, so markup in them takes effect.
    items.push_back(zimwriter::Content(
        'C', "page" + std::to_string(i), pages[i].first, "text/html",
        "<html><body><h1>" + pages[i].first + "</h1><p>" + pages[i].second +
            "</p></body></html>"));
  }
  zimwriter::Options options;
  for (size_t i = 0; i < options.uuid.size(); ++i) {
    // Wraps at 256: seed 250 gives 250 to 255, then 0, 1 and so on. Books with the same seed share
    // a UUID.
    options.uuid[i] = static_cast<uint8_t>(seed + i);
  }
  return zimwriter::Build(items, options);
}

catalog::Pack PackFor(const std::string& id, const std::string& shelf,
                      std::string_view bytes) {
  catalog::Pack p;
  p.id = id;
  p.name = "Book " + id;
  p.topic = "Reference";
  p.file = id + ".zim";
  p.url = std::string("https://") + kMirror + "/f/" + id + ".zim";
  p.size = static_cast<int64_t>(bytes.size());
  p.sha256 = Sha256Hex(bytes).value();
  p.licence = "CC BY-SA 4.0";
  p.date = "2026-01";
  p.shelf = shelf;
  return p;
}

catalog::Catalog TestCatalog(std::vector<catalog::Pack> packs,
                             std::optional<std::vector<std::string>> starter) {
  catalog::Catalog cat;
  cat.packs = std::move(packs);
  cat.mirrors = {kMirror};
  // An empty list still makes a starter bundle, one without packs; only nullopt leaves it out.
  if (starter) {
    cat.bundles.push_back(
        {.id = "starter", .name = "Starter set", .packs = *std::move(starter)});
  }
  return cat;
}

void Gate::SetContent(const std::string& id, std::string bytes) {
  MutexLock lock(&mu_);
  content_[id] = std::move(bytes);
}

// The routine keeps a plain pointer to the gate, which must outlive it. The allowlist and the
// pack's URL play no part.
Server::DownloadRoutine Gate::Routine() {
  return [this](const Context& ctx, const std::string& folder,
                const fetch::Progress& progress, const catalog::Pack& pack,
                const fetch::Allowlist&) -> Result<std::string> {
    BRM_RETURN_IF_ERROR(MakeDirs(folder, 0755));
    const std::string dest = JoinPath({folder, pack.file});
    BRM_RETURN_IF_ERROR(
        Run(ctx, pack.id, dest + ".part", dest, pack.size, progress));
    return dest;
  };
}

Result<void> Gate::Fetch(const Context& ctx, const std::string& pack_id,
                         const std::string& /*url*/, const std::string& dest,
                         int64_t size, const fetch::Progress& progress) {
  // With part equal to dest, bytes go straight to the final name and Finish renames nothing.
  return Run(ctx, pack_id, dest, dest, size, progress);
}

void Gate::Report(const std::string& id, int64_t bytes) {
  Push(id, {.kind = Command::kReport, .bytes = bytes, .err = std::nullopt});
}

void Gate::Finish(const std::string& id) {
  Push(id, {.kind = Command::kFinish, .bytes = 0, .err = std::nullopt});
}

void Gate::Fail(const std::string& id, Error err) {
  Push(id, {.kind = Command::kFail, .bytes = 0, .err = std::move(err)});
}

// Each command is consumed by one transfer. One that is left over when a transfer ends stays
// queued and goes to the next transfer of the same id.
void Gate::Push(const std::string& id, Command c) {
  {
    MutexLock lock(&mu_);
    commands_[id].push_back(std::move(c));
  }
  cv_.SignalAll();
}

bool Gate::WaitStarts(const std::string& id, int n) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  MutexLock lock(&mu_);
  // Counts ended transfers too, so waiting for a retry needs n = 2. The condition is checked again
  // after each wake because queued commands signal the same variable.
  while (std::count(started_.begin(), started_.end(), id) < n) {
    if (!cv_.WaitUntil(&mu_, deadline)) return false;
  }
  return true;
}

std::vector<std::string> Gate::Started() const {
  MutexLock lock(&mu_);
  return started_;
}

int Gate::Running() const {
  MutexLock lock(&mu_);
  return running_;
}

Result<void> Gate::Run(const Context& ctx, const std::string& id,
                       const std::string& part, const std::string& dest,
                       int64_t size, const fetch::Progress& progress) {
  {
    MutexLock lock(&mu_);
    started_.push_back(id);
    ++running_;
  }
  cv_.SignalAll();
  // Lowers the count on every return path. It is declared before the file stream and so destroyed
  // after it: once the count drops, the file is closed. Its destructor takes the mutex, so no
  // return may happen with the mutex held.
  struct Done {
    Gate* g;
    ~Done() {
      MutexLock lock(&g->mu_);
      --g->running_;
    }
  } done{this};

  // Resumes after what an earlier transfer left.
  int64_t have = FileSize(part);
  std::fstream out(
      part, std::ios::binary | std::ios::in | std::ios::out | std::ios::app);
  if (!out) out.open(part, std::ios::binary | std::ios::out);
  // The content as it is at each write, so a test may change it while the
  // transfer runs.
  auto content_now = [&] {
    MutexLock lock(&mu_);
    return content_[id];
  };
  // Appends exactly n bytes, padding with 'x' past the end of the content: with content "abcd", 2
  // bytes written and n = 5, it adds "cdxxx". The flush puts them in the file before progress is
  // reported.
  auto write = [&](int64_t n) {
    const std::string content = content_now();
    std::string bytes =
        have < static_cast<int64_t>(content.size())
            ? content.substr(static_cast<size_t>(have), static_cast<size_t>(n))
            : std::string();
    bytes.resize(static_cast<size_t>(n), 'x');
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    have += n;
  };

  for (;;) {
    std::optional<Command> c;
    {
      MutexLock lock(&mu_);
      auto& queue = commands_[id];
      // The end of the context does not signal the variable, hence the short waits. A command
      // already queued is still carried out after the context has ended.
      while (queue.empty() && !ctx.Done()) {
        cv_.WaitFor(&mu_, std::chrono::milliseconds(5));
      }
      if (!queue.empty()) {
        c = std::move(queue.front());
        queue.pop_front();
      }
    }
    if (!c) {
      // Joins both errors so a caller can match either one. The partial file stays, and the next
      // transfer continues from its size.
      return Error::Join("the download stopped: context canceled",
                         fetch::ErrStopped, ErrCanceled);
    }
    switch (c->kind) {
      case Command::kReport:
        write(c->bytes);
        if (progress) progress(have, size);
        break;
      case Command::kFinish:
        // Writes the rest of the content without a progress call: 400 of 1000 bytes reported
        // leaves 600 to write here. The size argument is not consulted, and a file already longer
        // than the content is left as it is.
        if (const int64_t n = static_cast<int64_t>(content_now().size());
            have < n) {
          write(n - have);
        }
        out.close();
        if (part != dest && std::rename(part.c_str(), dest.c_str()) != 0) {
          return Error::PathError("rename", part, errno);
        }
        return Ok();
      case Command::kFail:
        // Only Fail queues this kind, and it always sets err.
        return *c->err;
    }
  }
}

}  // namespace brm::server::testing
