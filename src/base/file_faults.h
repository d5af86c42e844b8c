// File faults on demand: a process-wide hook under every file write of the
// program, so that tests can prove what a full or failing disk leaves behind.
//
// Every write path of the program goes through WriteAll, SyncFile and
// RenameFile (base/files.h), and SQLite's writes of an index build through
// a file layer that asks the same hook. Each of them calls Inject() first.
// Unarmed, Inject() costs one relaxed atomic load and changes nothing; a
// test arms one fault at a time:
//
//   file_faults::Arm({.op = file_faults::Op::kWrite, .nth = 2,
//                     .error = ENOSPC, .path_contains = "config.json"});
//   Result<void> saved = cfg.Save();       // the second write fails
//   EXPECT_TRUE(file_faults::Fired());
//   file_faults::Disarm();
//
// Thread safety: all functions may be called from any thread; the armed
// fault is counted under one lock, so concurrent writers each see a
// consistent count.
#ifndef BRM_BASE_FILE_FAULTS_H_
#define BRM_BASE_FILE_FAULTS_H_

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace brm::file_faults {

enum class Op { kWrite, kSync, kRename };

struct Fault {
  Op op = Op::kWrite;
  // The nth matching operation after Arm() fails (1: the very next).
  int nth = 1;
  // The errno value it fails with.
  int error = EIO;
  // For kWrite only: the nth write stores only half of its bytes and reports
  // that short count, and the write after it fails with error (a disk that
  // fills in the middle of a write).
  bool short_write = false;
  // Only operations whose path contains this text count; empty: every one.
  std::string path_contains;
};

// Arms f in place of any fault armed before.
void Arm(const Fault& f);
// Removes the armed fault; later operations run untouched.
void Disarm();
// True iff the armed fault has failed an operation since Arm().
bool Fired();

// The hook itself, for the write paths. Returns the errno value that the
// operation on path must fail with, or 0 to go ahead; for kWrite, *len may
// come back smaller (a short write). REQUIRES: len is given for kWrite.
int Inject(Op op, std::string_view path, size_t* len = nullptr);

// Disarms on destruction, so a failing test leaves no fault behind.
class ScopedFault {
 public:
  explicit ScopedFault(const Fault& f) { Arm(f); }
  ~ScopedFault() { Disarm(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace brm::file_faults

#endif  // BRM_BASE_FILE_FAULTS_H_
