#include "index/sqlite.h"

#include <cerrno>
#include <mutex>

#include "base/file_faults.h"

namespace brm::index::sql {
namespace {

// The file layer of the databases this module writes: SQLite's own layer,
// with the program's file fault hook asked before every write and sync, so
// that a test can fill the disk under an index build (base/file_faults.h).
// Unarmed, it only forwards.
constexpr const char* kWriteVfs = "brm-files";

struct HookedFile {
  sqlite3_file base;   // pMethods points at kHookedMethods
  const char* path;    // the name xOpen was given; SQLite keeps it alive
  sqlite3_file* real;  // the default layer's file, right after this struct
};

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}
sqlite3_file* Real(sqlite3_file* f) {
  return reinterpret_cast<HookedFile*>(f)->real;
}
const char* PathOf(sqlite3_file* f) {
  const char* p = reinterpret_cast<HookedFile*>(f)->path;
  return p != nullptr ? p : "";
}

int HookedClose(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xClose(r);
}
int HookedRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xRead(r, buf, n, off);
}
int HookedWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  sqlite3_file* r = Real(f);
  size_t len = static_cast<size_t>(n);
  int e = file_faults::Inject(file_faults::Op::kWrite, PathOf(f), &len);
  if (e == 0 && len < static_cast<size_t>(n)) {
    // A short write: the first part reaches the file, the rest does not.
    int rc = r->pMethods->xWrite(r, buf, static_cast<int>(len), off);
    if (rc != SQLITE_OK) return rc;
    size_t rest = static_cast<size_t>(n) - len;
    e = file_faults::Inject(file_faults::Op::kWrite, PathOf(f), &rest);
  }
  if (e != 0) return e == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return r->pMethods->xWrite(r, buf, n, off);
}
int HookedTruncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xTruncate(r, size);
}
int HookedSync(sqlite3_file* f, int flags) {
  if (file_faults::Inject(file_faults::Op::kSync, PathOf(f)) != 0) {
    return SQLITE_IOERR_FSYNC;
  }
  sqlite3_file* r = Real(f);
  return r->pMethods->xSync(r, flags);
}
int HookedFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xFileSize(r, size);
}
int HookedLock(sqlite3_file* f, int level) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xLock(r, level);
}
int HookedUnlock(sqlite3_file* f, int level) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xUnlock(r, level);
}
int HookedCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int HookedFileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xFileControl(r, op, arg);
}
int HookedSectorSize(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xSectorSize(r);
}
int HookedDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  return r->pMethods->xDeviceCharacteristics(r);
}

// Version 1 of the methods: no shared memory and no memory mapping, so
// SQLite falls back to plain reads and writes, which all pass the hook.
const sqlite3_io_methods kHookedMethods = {
    1,
    HookedClose,
    HookedRead,
    HookedWrite,
    HookedTruncate,
    HookedSync,
    HookedFileSize,
    HookedLock,
    HookedUnlock,
    HookedCheckReservedLock,
    HookedFileControl,
    HookedSectorSize,
    HookedDeviceCharacteristics,
};

int HookedOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags,
               int* out_flags) {
  auto* h = reinterpret_cast<HookedFile*>(f);
  h->base.pMethods = nullptr;
  h->path = name;
  h->real = reinterpret_cast<sqlite3_file*>(h + 1);
  sqlite3_vfs* real = RealVfs(vfs);
  int rc = real->xOpen(real, name, h->real, flags, out_flags);
  // SQLite closes a file only when its methods are set.
  if (h->real->pMethods != nullptr) h->base.pMethods = &kHookedMethods;
  return rc;
}

// Registers the hooked layer once; false when SQLite has no default layer.
bool RegisterWriteVfs() {
  static const bool registered = [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) return false;
    // Everything but opening is the default layer's own, called with the
    // copy: those functions read only fields that the copy keeps (the path
    // length), never the app data, which here names the default layer.
    static sqlite3_vfs hooked = *real;
    hooked.iVersion = real->iVersion;
    hooked.szOsFile = static_cast<int>(sizeof(HookedFile)) + real->szOsFile;
    hooked.zName = kWriteVfs;
    hooked.pNext = nullptr;
    hooked.xOpen = HookedOpen;
    hooked.pAppData = real;
    return sqlite3_vfs_register(&hooked, 0) == SQLITE_OK;
  }();
  return registered;
}

// SQLite counts every allocation under one process-wide mutex unless told
// not to, which serialises queries that run on separate connections. The
// setting must come before SQLite initialises; when someone else has
// initialised it already, the call fails harmlessly.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace

// SQLite's message; on a connection that writes, behind the file's name, so
// that a full disk says which file it stopped.
Error Named(sqlite3* db, const char* msg) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0' ||
      sqlite3_db_readonly(db, "main") != 0) {
    return Error(msg);
  }
  return Error(std::string(file) + ": " + msg);
}

Error ErrorOf(sqlite3* db) {
  if (db == nullptr) return Error("out of memory");
  return Named(db, sqlite3_errmsg(db));
}

Result<Db> Open(const std::string& path, int flags) {
  // With SQLITE_USE_URI set at compile time or by sqlite3_config, a name
  // that begins with "file:" would be read as a URI and its query string as
  // options. A "./" in front keeps it a plain relative file name.
  InitOnce();
  std::string name = path;
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  const char* vfs = (flags & SQLITE_OPEN_READWRITE) != 0 && RegisterWriteVfs()
                        ? kWriteVfs
                        : nullptr;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, flags & ~SQLITE_OPEN_URI, vfs);
  Db db(raw);
  if (rc != SQLITE_OK) return ErrorOf(db.get());
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

Result<void> Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error err = Named(db, msg != nullptr ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return err;
  }
  return Ok();
}

Result<Stmt> Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw,
                         nullptr) != SQLITE_OK) {
    return ErrorOf(db);
  }
  return Stmt(raw);
}

Result<void> Close(Db db) {
  sqlite3* raw = db.release();
  if (raw == nullptr) return Ok();
  if (sqlite3_close(raw) != SQLITE_OK) {
    Error err = ErrorOf(raw);
    // The handle stays allocated after a failed close; let SQLite free it
    // once whatever still holds it is gone.
    sqlite3_close_v2(raw);
    return err;
  }
  return Ok();
}

}  // namespace brm::index::sql
