// Test helpers over the file fault hook (base/file_faults.h): a sweep that
// fails every write, sync and rename of one operation in turn, and the
// checks that what is left on disk is whole.
//
//   testutil::FaultSweep sweep("config.json");
//   sweep.Setup([&] { ASSERT_TRUE(old_cfg.Save().ok()); });
//   int fired = sweep.Run([&] { return new_cfg.Save(); },
//                         [&](const Result<void>& r) {
//     testutil::ExpectOldOrNew(path, old_text, new_text);
//     testutil::ExpectNamesFile(r, path);
//   });
//
// Header-only; for tests (it reports through GoogleTest).
#ifndef BRM_BASE_TESTING_FILE_FAULTS_H_
#define BRM_BASE_TESTING_FILE_FAULTS_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_faults.h"
#include "base/files.h"
#include "base/format.h"

namespace brm::testutil {

// The fault for failure messages: "write #2 (short, then errno 28)".
inline std::string FaultName(const file_faults::Fault& f) {
  const char* op = f.op == file_faults::Op::kWrite  ? "write"
                   : f.op == file_faults::Op::kSync ? "sync"
                                                    : "rename";
  return Sprintf("%s #%d (%serrno %d)", op, f.nth,
                 f.short_write ? "short, then " : "", f.error);
}

class FaultSweep {
 public:
  // Only file operations whose path contains path_contains are failed.
  explicit FaultSweep(std::string path_contains)
      : path_contains_(std::move(path_contains)) {}

  // Runs before each attempt, with no fault armed: puts the old state back.
  FaultSweep& Setup(std::function<void()> setup) {
    setup_ = std::move(setup);
    return *this;
  }

  // For each kind of fault (a full disk on a write, a write cut short by a
  // full disk, a failed sync, a failed rename) and n = 1, 2, ...: arms the
  // fault at the nth matching operation, runs attempt, disarms, and hands
  // attempt's result to check. A kind ends with the first attempt that the
  // fault did not reach. Returns how many attempts a fault reached; a sweep
  // that reaches none has tested nothing and fails the test.
  int Run(const std::function<Result<void>()>& attempt,
          const std::function<void(const Result<void>&)>& check) {
    using file_faults::Op;
    const file_faults::Fault kinds[] = {
        {Op::kWrite, 1, ENOSPC, false, path_contains_},
        {Op::kWrite, 1, ENOSPC, true, path_contains_},
        {Op::kSync, 1, EIO, false, path_contains_},
        {Op::kRename, 1, EIO, false, path_contains_},
    };
    int fired = 0;
    for (file_faults::Fault f : kinds) {
      for (f.nth = 1; f.nth <= kMaxSteps; ++f.nth) {
        if (setup_) setup_();
        bool reached = false;
        Result<void> r = Ok();
        {
          file_faults::ScopedFault armed(f);
          r = attempt();
          reached = file_faults::Fired();
        }
        if (!reached) break;
        ++fired;
        SCOPED_TRACE(FaultName(f));
        check(r);
        if (::testing::Test::HasFatalFailure()) return fired;
      }
    }
    EXPECT_GT(fired, 0) << "no file operation on a path containing \""
                        << path_contains_ << "\" was reached";
    return fired;
  }

 private:
  static constexpr int kMaxSteps = 256;
  std::string path_contains_;
  std::function<void()> setup_;
};

// The file at path holds exactly old_bytes (nullopt: the file is absent) or
// exactly new_bytes, and no temporary "<path>.tmp" is left beside it.
inline void ExpectOldOrNew(const std::string& path,
                           const std::optional<std::string>& old_bytes,
                           const std::string& new_bytes) {
  Result<std::string> got = ReadFile(path);
  if (!got.ok()) {
    EXPECT_FALSE(old_bytes.has_value())
        << path << " is gone: " << got.error().text();
  } else {
    EXPECT_TRUE((old_bytes && *got == *old_bytes) || *got == new_bytes)
        << path << " is torn: " << got->size() << " bytes";
  }
  EXPECT_FALSE(Exists(path + ".tmp")) << path << ".tmp is left behind";
}

// A failure names the file it failed on (its base name, at least).
inline void ExpectNamesFile(const Result<void>& r, const std::string& path) {
  if (r.ok()) return;
  EXPECT_NE(r.error().text().find(std::string(BaseName(path))),
            std::string::npos)
      << "the error does not name " << path << ": " << r.error().text();
}

}  // namespace brm::testutil

#endif  // BRM_BASE_TESTING_FILE_FAULTS_H_
