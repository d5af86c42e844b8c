/*
 * Runs DownloadFrom against a local server and checks the result, the files left on disk and the
 * requests the server recorded. SetUp registers the routes, starts the mirror and fills pack_ for
 * a download that succeeds; a test then changes pack_, settings_ or the files in folder_ and
 * usually calls Get(). The last part of the URL path selects how Serve answers, so one fixture can
 * drop, stall, ignore a range or send a wrong length. TearDown sets released_ to free a handler
 * that still waits in a stalled answer.
 */
#include "fetch/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing/file_faults.h"
#include "base/testing/notification.h"
#include "base/url.h"
#include "fetch/local_mirror.h"

namespace brm::fetch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string Sha(std::string_view data) { return Sha256Hex(data).value(); }

// Bytes that differ from offset to offset, so a misplaced range shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // A xorshift generator with a fixed start, so each run yields the same bytes and a shorter
  // pattern is a prefix of a longer one. The start must not be zero: shifts and xors would keep it
  // zero and the bytes would all be equal.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The folder must exist: a stream that failed to open would write nothing and report nothing, so
// callers run MakeDirs first. An existing file is replaced.
void WriteAll(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary).write(data.data(), data.size());
}

class DownloadTest : public ::testing::Test {
 protected:
  // Both limits lie well below the size of data_, so a broken body leaves a true prefix on disk.
  static constexpr size_t kDropAt = 100000;
  static constexpr size_t kStallAt = 1000;

  void SetUp() override {
    // Long enough for the body to arrive in several pieces, which the progress test relies on.
    data_ = Pattern(300007);
    auto& s = mirror_.server();
    s.Get(R"(/f/([a-z0-9]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            mirror_.Record(req);
            Serve(req.matches[1], req, res);
          });
    // /hop/N/<name> redirects N times, then serves <name>.
    s.Get(R"(/hop/(\d+)/([a-z0-9]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
            mirror_.Record(req);
            // /hop/9/good answers 302 nine times, down to /hop/0/good, which serves the file: ten
            // requests in all. The Location names no host, so the client has to resolve it against
            // the current URL.
            int n = std::stoi(req.matches[1]);
            if (n > 0) {
              res.status = 302;
              res.set_header("Location", "/hop/" + std::to_string(n - 1) + "/" +
                                             req.matches[2].str());
              return;
            }
            Serve(req.matches[2], req, res);
          });
    s.Get("/to", [this](const httplib::Request& req, httplib::Response& res) {
      mirror_.Record(req);
      res.status = 302;
      // The parameter arrives decoded, so tests pass the target through QueryEscape.
      res.set_header("Location", req.get_param_value("loc"));
    });
    // The routes are registered before the server starts, so no request can meet a table still
    // being filled.
    mirror_.Start();
    // Not created here: DownloadFrom makes it, and BadFileNamesTouchNothing checks that it is
    // still absent.
    folder_ = mirror_.dir().File("data/zim");
    pack_.id = "pack";
    pack_.file = "pack.zim";
    pack_.url = "https://mirror.example/f/good";
    pack_.size = static_cast<int64_t>(data_.size());
    pack_.sha256 = Sha(data_);
    settings_.transport = mirror_.transport();
    // Long enough never to fire by accident, short enough not to hang.
    settings_.idle = std::chrono::seconds(10);
  }

  void TearDown() override {
    {
      // The flag changes under the mutex, so a handler between its check and its wait cannot miss
      // the signal.
      MutexLock lock(&mu_);
      released_ = true;
    }
    cv_.SignalAll();
  }

  // Answers as the named kind of server would.
  void Serve(const std::string& kind, const httplib::Request& req,
             httplib::Response& res) {
    // The handlers decide about ranges themselves.
    const_cast<httplib::Request&>(req).ranges.clear();
    size_t from = 0;
    std::string range = req.get_header_value("Range");
    if (!range.empty()) {
      // Only the open-ended form is read: "bytes=1000-" loses its prefix and stoul stops at the
      // dash, giving 1000.
      from = std::stoul(std::string(TrimPrefix(range, "bytes=")));
    }
    // A "drop" server breaks only its first answer. Later requests are served like "good", so a
    // resume can finish.
    if (kind == "good" || (kind == "drop" && dropped_)) {
      if (!range.empty()) {
        res.status = 206;
        // The last position is inclusive: a resume from 100000 of 300007 bytes gives "bytes
        // 100000-300006/300007".
        res.set_header(
            "Content-Range",
            Sprintf("bytes %d-%d/%d", from, data_.size() - 1, data_.size()));
      }
      res.set_content(data_.substr(from), "application/octet-stream");
    } else if (kind == "norange") {
      res.set_content(data_, "application/octet-stream");
    } else if (kind == "always206") {
      // Transfer accepts a 206 only when it asked for a range, so a fresh download must refuse
      // this answer.
      res.status = 206;
      res.set_content(data_, "application/octet-stream");
    } else if (kind == "short") {
      // The declared length matches the shortened body, so the transfer ends normally and only the
      // size check in DownloadFrom can notice.
      res.set_content(data_.substr(0, data_.size() - 10), "text/plain");
    } else if (kind == "long") {
      res.set_content(data_ + Pattern(5000), "application/octet-stream");
    } else if (kind == "drop" || kind == "stall") {
      bool stall = kind == "stall";
      dropped_ = true;
      // The answer promises the full size but the provider writes only n bytes, so the client sees
      // the body break off early.
      res.set_content_provider(
          data_.size(), "application/octet-stream",
          [this, stall](size_t, size_t, httplib::DataSink& sink) {
            size_t n = stall ? kStallAt : kDropAt;
            sink.write(data_.data(), n);
            if (stall) {
              // One fixed deadline, computed before the loop, so repeated wake-ups do not extend
              // it. The loop tests released_ again because a condition variable may wake without a
              // signal.
              const auto until =
                  std::chrono::steady_clock::now() + std::chrono::seconds(10);
              MutexLock lock(&mu_);
              while (!released_ && cv_.WaitUntil(&mu_, until)) {
              }
            }
            return false;  // closes the connection mid-body
          });
    } else {
      res.status = 404;
      res.set_content("404 page not found", "text/plain");
    }
  }

  // Both hosts are allowed, though pack_.url starts at mirror.example; cdn.example is there for
  // the redirect test. The background context has no cancel, so the cancel test calls DownloadFrom
  // itself.
  Result<std::string> Get(const Progress& progress = nullptr) {
    return DownloadFrom(Context::Background(), folder_, progress, pack_,
                        Mirrors({"mirror.example", "cdn.example"}), settings_);
  }

  std::string Final() const { return folder_ + "/pack.zim"; }
  std::string Part() const { return Final() + ".part"; }
  // One entry per recorded request, with "" for a request that had no Range header. Comparing the
  // whole list therefore also checks the number of requests.
  std::vector<std::string> Ranges() const {
    std::vector<std::string> r;
    for (const auto& s : mirror_.seen()) r.push_back(s.range);
    return r;
  }

  testing::LocalMirror mirror_;
  std::string data_;
  std::string folder_;
  catalog::Pack pack_;
  Settings settings_;
  // Atomic because the server may handle successive requests on different threads.
  std::atomic<bool> dropped_{false};
  Mutex mu_;
  CondVar cv_;
  bool released_ GUARDED_BY(mu_) = false;
};

TEST_F(DownloadTest, DownloadsVerifiesAndMovesTheFileIntoPlace) {
  auto path = Get();
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*path, Final());
  EXPECT_EQ(*ReadFile(Final()), data_);
  EXPECT_FALSE(fs::exists(Part()));
  auto seen = mirror_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "mirror.example");
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[0].accept_encoding, "");  // never a compressed answer

  // The mask can only be read by setting it, so it is put back at once. The expected modes follow
  // it: a mask of 077 turns 0755 into 0700 and 0644 into 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  ASSERT_EQ(::stat(Final().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);

  // The explicit default port is the same host.
  pack_.file = "again.zim";
  // The new file name matters: under the old one the finished file would only be verified and this
  // URL not requested.
  pack_.url = "https://mirror.example:443/f/good";
  path = Get();
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*ReadFile(*path), data_);
}

// Whatever write, sync or rename of a download fails, the final name holds
// nothing or the whole verified file, the error names the file, and the next
// attempt on a well disk completes it from what was left.
TEST_F(DownloadTest, FileFaultsNeverLeaveATornFileInPlace) {
  brm::testutil::FaultSweep sweep("pack.zim");
  // Clearing both names means there is neither a finished file to verify nor a partial one to
  // resume.
  sweep.Setup([&] {
    ::unlink(Final().c_str());
    ::unlink(Part().c_str());
  });
  sweep.Run(
      [&]() -> Result<void> {
        auto r = Get();
        if (!r.ok()) return r.error();
        return Ok();
      },
      [&](const Result<void>& r) {
        EXPECT_FALSE(r.ok());
        brm::testutil::ExpectOldOrNew(Final(), std::nullopt, data_);
        brm::testutil::ExpectNamesFile(r, Final());
        // What the fault left decides the path taken here: a short partial file is resumed, a
        // complete one goes straight to the sync and the checks, and a file already renamed before
        // its folder failed to sync is only verified.
        auto again = Get();
        ASSERT_TRUE(again.ok()) << again.error().text();
        EXPECT_EQ(*ReadFile(Final()), data_);
      });
}

TEST_F(DownloadTest, ResumesAfterABreakWithARangeRequest) {
  pack_.url = "https://mirror.example/f/drop";
  auto first = Get();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(Is(first.error(), ErrStopped)) << first.error().text();
  EXPECT_FALSE(Is(first.error(), ErrMismatch));
  EXPECT_THAT(first.error().text(),
              ::testing::StartsWith("the download stopped: Get "));
  // The bytes received before the break stay on disk, since a stopped transfer returns before the
  // code that deletes a mismatch.
  EXPECT_EQ(ReadFile(Part()).value_or(""), data_.substr(0, kDropAt));
  EXPECT_FALSE(fs::exists(Final()));

  std::vector<std::pair<int64_t, int64_t>> reports;
  auto second = Get(
      [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(*ReadFile(Final()), data_);
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_THAT(Ranges(), ElementsAre("", Sprintf("bytes=%d-", kDropAt)));
  // Progress counts the resumed bytes too.
  ASSERT_FALSE(reports.empty());
  // The count starts at the 100000 resumed bytes and is reported after a write, so the first
  // report lies strictly above it.
  EXPECT_GT(reports[0].first, static_cast<int64_t>(kDropAt));
  EXPECT_EQ(reports[0].second, pack_.size);
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeStartsTheFileAgain) {
  ASSERT_TRUE(MakeDirs(folder_, 0755).ok());
  // These bytes enter the hash before the request is sent. When the answer is 200, both the file
  // and the hash must start afresh: a hash that kept the 1000 bytes would fail against the right
  // file.
  WriteAll(Part(), std::string(1000, 'x'));  // not the file's first bytes
  pack_.url = "https://mirror.example/f/norange";
  auto path = Get();
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*ReadFile(Final()), data_);
  // A single request shows that the 200 answer itself is used for the whole file, without asking
  // again.
  EXPECT_THAT(Ranges(), ElementsAre("bytes=1000-"));
}

TEST_F(DownloadTest, RefusedAnswersCarryTheirStatus) {
  struct Case {
    const char* path;
    int code;
    const char* status;
  } cases[] = {
      {"/f/always206", 206, "206 Partial Content"},
      {"/f/missing", 404, "404 Not Found"},
  };
  for (const Case& c : cases) {
    pack_.url = std::string("https://mirror.example") + c.path;
    auto r = Get();
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().text(), Sprintf("fetch: %s: %s", pack_.url, c.status));
    // The status is wrapped inside the message's error, and As has to find it there. Transfer
    // returns a refusal as it stands, which is why it does not count as ErrStopped.
    const StatusError* s = As<StatusError>(r.error());
    ASSERT_NE(s, nullptr) << c.path;
    EXPECT_EQ(s->code, c.code);
    EXPECT_EQ(s->status, c.status);
    EXPECT_FALSE(Is(r.error(), ErrStopped));
    EXPECT_FALSE(Is(r.error(), ErrMismatch));
    // Nothing was written, and the (empty) partial file stays.
    EXPECT_EQ(ReadFile(Part()).value_or("gone"), "");
    EXPECT_FALSE(fs::exists(Final()));
  }
}

TEST_F(DownloadTest, FollowsNineRedirectsAndStopsAtTheTenth) {
  pack_.url = "https://mirror.example/hop/9/good";
  auto path = Get();
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*ReadFile(Final()), data_);
  // Nine redirects and the file itself make ten requests.
  EXPECT_EQ(mirror_.seen().size(), 10u);

  pack_.file = "other.zim";
  pack_.url = "https://mirror.example/hop/10/good";
  auto r = Get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrStopped));
  EXPECT_EQ(r.error().text(),
            "the download stopped: Get \"/hop/0/good\": fetch: too many "
            "redirects");
  // Hops 10 down to 1 answer with ten redirects, and the tenth is not followed, so /hop/0/good is
  // not requested again: 10 + 10 = 20.
  EXPECT_EQ(mirror_.seen().size(), 20u);
  EXPECT_TRUE(fs::exists(folder_ + "/other.zim.part"));
}

TEST_F(DownloadTest, RefusesHostsSchemesAndPortsOutsideTheRules) {
  struct Case {
    std::string url;
    std::string want;
  } first[] = {
      {"http://mirror.example/f/good", "fetch: refusing a non-https URL"},
      {"https://mirror.example:8443/f/good", "fetch: refusing port 8443"},
      {"https://other.example/f/good",
       "fetch: refusing other.example, which is not a catalogue mirror"},
      {"https://MIRROR.example/f/good",
       "fetch: refusing MIRROR.example, which is not a catalogue mirror"},
  };
  // Transfer checks the URL before it sends a request, so these errors come back without the
  // ErrStopped text. The upper-case host shows that names are compared exactly.
  for (const Case& c : first) {
    pack_.url = c.url;
    auto r = Get();
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_FALSE(Is(r.error(), ErrStopped)) << c.url;
  }
  EXPECT_TRUE(mirror_.seen().empty());

  Case redirects[] = {
      {"http://mirror.example/f/good",
       "fetch: refusing redirect to a non-https URL"},
      {"https://mirror.example:8443/f/good",
       "fetch: refusing redirect to port 8443"},
      {"https://other.example/f/good",
       "fetch: refusing redirect to other.example, which is not a catalogue "
       "mirror"},
  };
  // Here the refusal arises while the request is running, so the same rules are reported through
  // ErrStopped, with the target's URL in the text.
  for (const Case& c : redirects) {
    pack_.url = "https://mirror.example/to?loc=" + QueryEscape(c.url);
    auto r = Get();
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_TRUE(Is(r.error(), ErrStopped)) << c.url;
    EXPECT_EQ(r.error().text(),
              "the download stopped: Get " + Quote(c.url) + ": " + c.want);
  }
  // Each redirect was seen; its target never was.
  EXPECT_EQ(mirror_.seen().size(), 3u);
  for (const auto& s : mirror_.seen()) EXPECT_EQ(s.path, "/to");

  // An allowed host reached by a redirect is fine.
  pack_.url = "https://mirror.example/to?loc=" +
              QueryEscape("https://cdn.example/f/good");
  auto ok = Get();
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(mirror_.seen().back().host, "cdn.example");
}

TEST_F(DownloadTest, GivesUpWhenNoDataComesWithinTheIdleLimit) {
  settings_.idle = std::chrono::milliseconds(200);
  pack_.url = "https://mirror.example/f/stall";
  auto start = std::chrono::steady_clock::now();
  auto r = Get();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrStopped));
  // The wording is fixed in ErrIdle and does not follow settings_.idle, here 200 ms.
  EXPECT_EQ(r.error().text(), "the download stopped: no data for a minute");
  // Half of the 10 seconds for which the stalled handler waits, so passing means the idle timer
  // ended the transfer and not the server closing the connection.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(ReadFile(Part()).value_or(""), data_.substr(0, kStallAt));
}

TEST_F(DownloadTest, TheCallersCancelStopsTheDownloadWithItsCause) {
  pack_.url = "https://mirror.example/f/stall";
  auto [ctx, cancel] = WithCancel(Context::Background());
  const Error why = Error::Sentinel("user pressed stop");
  // The user stops it once data has begun to arrive.
  testutil::Notification receiving;
  // The init-capture is needed because C++17 does not let a lambda capture a structured binding by
  // name. The limited wait lets the thread finish even if no data arrives.
  std::thread stopper([&cancel = cancel, &why, &receiving] {
    receiving.WaitFor(std::chrono::seconds(30));
    cancel(why);
  });
  // The callback first runs after the first write, so the cancel comes in the middle of the body
  // and not before the request.
  auto r = DownloadFrom(
      ctx, folder_, [&receiving](int64_t, int64_t) { receiving.Notify(); },
      pack_, Mirrors({"mirror.example"}), settings_);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrStopped)) << r.error().text();
  // Stopped joins both errors, so the caller can recognise its own cause as well as ErrStopped.
  EXPECT_TRUE(Is(r.error(), why)) << r.error().text();
  EXPECT_THAT(r.error().text(), HasSubstr("user pressed stop"));
  EXPECT_TRUE(fs::exists(Part()));
}

TEST_F(DownloadTest, AWrongSizeDeletesThePartialFile) {
  struct Case {
    const char* kind;
    int64_t got;
  } cases[] = {
      {"short", pack_.size - 10},
      // Reading stops one byte past the size.
      {"long", pack_.size + 1},
  };
  // For 300007 bytes the two cases count 299997 and 300008. The long body is cut because the copy
  // takes at most the missing bytes plus one. Each mismatch deletes the partial file, so the
  // second case starts from nothing.
  for (const Case& c : cases) {
    pack_.url = std::string("https://mirror.example/f/") + c.kind;
    auto r = Get();
    ASSERT_FALSE(r.ok()) << c.kind;
    EXPECT_EQ(r.error().text(),
              Sprintf("fetch: got %d bytes, want %d; deleted: the file did "
                      "not match",
                      c.got, pack_.size));
    EXPECT_TRUE(Is(r.error(), ErrMismatch));
    EXPECT_FALSE(Is(r.error(), ErrStopped));
    EXPECT_FALSE(fs::exists(Part())) << c.kind;
    EXPECT_FALSE(fs::exists(Final())) << c.kind;
  }
}

TEST_F(DownloadTest, AWrongChecksumDeletesThePartialFile) {
  std::string real = pack_.sha256;
  pack_.sha256 = std::string(64, '0');
  auto r = Get();
  ASSERT_FALSE(r.ok());
  // The message shows the digest of what was received, which here is the true one, beside the
  // digest the pack asked for.
  EXPECT_EQ(r.error().text(), "fetch: SHA-256 mismatch: got " + real +
                                  ", want " + pack_.sha256 +
                                  "; deleted: the file did not match");
  EXPECT_TRUE(Is(r.error(), ErrMismatch));
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_FALSE(fs::exists(Final()));

  // Compared exactly: upper-case digits are another digest.
  pack_.sha256 = AsciiUpper(real);
  r = Get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrMismatch));
}

TEST_F(DownloadTest, WhatIsOnDiskAlreadyNeedsNoRequest) {
  // Rows with a full-size partial file or an empty pack skip Transfer, because the bytes present
  // already equal the size. The corrupt row is data_ shifted by one byte: the right length with
  // the wrong digest. A final file that fails its check stays, while a partial one is deleted.
  struct Case {
    const char* name;
    std::string part;    // written first ("" for none)
    std::string final_;  // written first ("" for none)
    int64_t size;
    std::string sha;
    bool ok;
    bool part_left, final_left;
  } cases[] = {
      {"part of exactly the size", data_, "", pack_.size, pack_.sha256, true,
       false, true},
      {"corrupt part of exactly the size", Pattern(data_.size() + 1).substr(1),
       "", pack_.size, pack_.sha256, false, false, false},
      {"empty pack", "", "", 0, Sha(""), true, false, true},
      {"empty pack, wrong digest", "", "", 0, pack_.sha256, false, false,
       false},
      {"final file present", "", data_, pack_.size, pack_.sha256, true, false,
       true},
      {"final file that does not match", "", "bad", pack_.size, pack_.sha256,
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the row before would be verified or resumed in place of this row's own.
    fs::remove_all(folder_);
    ASSERT_TRUE(MakeDirs(folder_, 0755).ok());
    if (!c.part.empty()) WriteAll(Part(), c.part);
    if (!c.final_.empty()) WriteAll(Final(), c.final_);
    // The table copied the values of pack_ when it was built, so overwriting them here does not
    // change later rows.
    pack_.size = c.size;
    pack_.sha256 = c.sha;
    auto r = Get();
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), ErrMismatch));
    }
    EXPECT_EQ(fs::exists(Part()), c.part_left);
    EXPECT_EQ(fs::exists(Final()), c.final_left);
  }
  EXPECT_TRUE(mirror_.seen().empty());
}

TEST_F(DownloadTest, APartialFileLongerThanThePackStartsAgainWithoutRange) {
  ASSERT_TRUE(MakeDirs(folder_, 0755).ok());
  // The partial file holds 300007 + 14 = 300021 bytes, more than the pack, so DownloadFrom empties
  // it and resets the hash. With 0 bytes present no Range is sent.
  WriteAll(Part(), data_ + "trailing bytes");
  auto r = Get();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*ReadFile(Final()), data_);
  EXPECT_THAT(Ranges(), ElementsAre(""));
}

TEST_F(DownloadTest, TheFirstWriteAlwaysReportsAndLaterOnesWaitTheirTurn) {
  std::vector<int64_t> reports;
  auto record = [&](int64_t done, int64_t total) {
    EXPECT_EQ(total, pack_.size);
    reports.push_back(done);
  };
  // Far longer than the test runs, so only the first write can report, and the end of the download
  // brings no report of its own.
  settings_.progress_interval = std::chrono::hours(1);
  ASSERT_TRUE(Get(record).ok());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_GT(reports[0], 0);
  EXPECT_LT(reports[0], pack_.size);  // the body came in several pieces

  // With no interval every write reports, up to the whole file.
  reports.clear();
  // With the final file in place Get would only verify it, and no write would report.
  fs::remove(Final());
  settings_.progress_interval = std::chrono::milliseconds(0);
  ASSERT_TRUE(Get(record).ok());
  ASSERT_GT(reports.size(), 1u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), pack_.size);
}

TEST_F(DownloadTest, BadFileNamesTouchNothing) {
  // CheckFileName runs before the folder is made and before any request, so a bad name leaves no
  // trace.
  for (const char* name : {"../x", "a/b", "", ".", "..", "/abs", "x/"}) {
    pack_.file = name;
    auto r = Get();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(), "fetch: bad file name " + Quote(name));
  }
  // The length is given because a plain literal would end at the NUL and leave "a", which is a
  // valid name.
  pack_.file = std::string("a\0b", 3);
  auto r = Get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "fetch: bad file name \"a\\x00b\"");
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(mirror_.seen().empty());
}

TEST_F(DownloadTest, AnUnreadableURLFailsWithTheParserError) {
  // The bracket of the IPv6 host is not closed, so parsing fails before the allowlist or the
  // client is reached, and the error returns without the ErrStopped text.
  pack_.url = "https://[::1/x";
  auto r = Get();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), ::testing::StartsWith("parse "));
  EXPECT_FALSE(Is(r.error(), ErrStopped));
}

}  // namespace
}  // namespace brm::fetch
