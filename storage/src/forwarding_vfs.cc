/*
 * Puts a thin layer between SQLite and the VFS that was its default, so that hooks can refuse a
 * call before it reaches the disk. register_forwarding_vfs fills a static Forwarder and makes it
 * the default; x_open then runs for each file, writes the header that later calls read and picks a
 * method table. SQLite calls through that table, and the x_ functions find the real file behind
 * the header and pass the call on. The hooks and the underlying VFS are not changed after
 * registration, so file calls read them without a lock.
 */
#include "forwarding_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace tidewell::storage::sql {

namespace {

struct Forwarder {
  sqlite3_vfs vfs{};
  // Forwarded calls pass this pointer, not our own vfs, since the underlying functions expect
  // their own structure.
  sqlite3_vfs* real = nullptr;
  ForwardingVfsHooks hooks;
};

// Laid out by us inside the block SQLite allocates (szOsFile): our header, then
// the underlying VFS's own file object.
struct ForwardingFile {
  // Must stay the first member: SQLite knows the file only as a sqlite3_file pointer, and
  // as_forwarding casts that pointer straight back.
  sqlite3_file base;
  const Forwarder* forwarder;
  const char* name;  // SQLite keeps it valid until xClose; null for temporary files
  bool main_database;
  // The underlying object begins right behind this header, in the extra bytes that szOsFile asks
  // for.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ForwardingFile* as_forwarding(sqlite3_file* file) {
  return reinterpret_cast<ForwardingFile*>(file);
}
sqlite3_file* real_of(sqlite3_file* file) { return as_forwarding(file)->real(); }
const Forwarder& forwarder_of(sqlite3_vfs* vfs) {
  return *static_cast<const Forwarder*>(vfs->pAppData);
}

// A result other than 0 goes back to SQLite as the result of the call, and the underlying file is
// not touched. A null name is turned into an empty view because a string_view must not be built
// from a null pointer.
int asked(FileCall call, sqlite3_file* f) {
  const ForwardingFile* file = as_forwarding(f);
  const auto& hook = file->forwarder->hooks.before_file_call;
  if (!hook) return SQLITE_OK;
  return hook(call, file->name != nullptr ? std::string_view(file->name) : std::string_view());
}

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
}
int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  if (const int rc = asked(FileCall::kWrite, f)) return rc;
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = asked(FileCall::kTruncate, f)) return rc;
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (const int rc = asked(FileCall::kSync, f)) return rc;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
// Asks the hook only when the call would add a region. If the file holds region 0 and SQLite wants
// region 1 with extend set, the probe leaves *out null, the hook is asked about region 1, and the
// last line grows the file. For region 0 the probe already returns the mapping and the hook is not
// called.
int x_shm_map(sqlite3_file* f, int region, int region_size, int extend, void volatile** out) {
  ForwardingFile* file = as_forwarding(f);
  sqlite3_file* real = file->real();
  const auto& hook = file->forwarder->hooks.before_shared_memory_grows;
  if (extend != 0 && hook && file->main_database && file->name != nullptr) {
    // First without growing: this also opens the index (the first connection's
    // open cuts it short), so only now is it known whether the region is new.
    const int rc = real->pMethods->xShmMap(real, region, region_size, 0, out);
    if (rc != SQLITE_OK || *out != nullptr) return rc;
    if (const int refused = hook(file->name, region, region_size)) return refused;
  }
  // The caller's own extend is passed on, so a call with extend 0 still grows nothing.
  return real->pMethods->xShmMap(real, region, region_size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

// One table per version a file may offer: SQLite decides by the version whether
// shared memory (2) and memory-mapped reads (3) exist.
constexpr sqlite3_io_methods methods_of_version(int version) {
  // The entries follow the member order of sqlite3_io_methods; a swapped pair with the same
  // signature would compile and misroute calls.
  return {
      version,
      x_close,
      x_read,
      x_write,
      x_truncate,
      x_sync,
      x_file_size,
      x_lock,
      x_unlock,
      x_check_reserved_lock,
      x_file_control,
      x_sector_size,
      x_device_characteristics,
      version >= 2 ? x_shm_map : nullptr,
      version >= 2 ? x_shm_lock : nullptr,
      version >= 2 ? x_shm_barrier : nullptr,
      version >= 2 ? x_shm_unmap : nullptr,
      version >= 3 ? x_fetch : nullptr,
      version >= 3 ? x_unfetch : nullptr,
  };
}
// Indexed by version minus 1. The tables are static because open files keep pointers to them.
constexpr sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2),
                                           methods_of_version(3)};

// The version offered is the underlying file's own, limited to 1 to 3: a version 3 file gets
// kMethods[2], or kMethods[0] when offers_shared_memory returns false.
int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  const Forwarder& forwarder = forwarder_of(vfs);
  ForwardingFile* file = as_forwarding(f);
  file->forwarder = &forwarder;
  file->name = name;
  // Noted now because xShmMap receives no open flags.
  file->main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = forwarder.real->xOpen(forwarder.real, name, file->real(), flags, out_flags);
  // SQLite calls xClose only on a file whose methods are set.
  const sqlite3_io_methods* real_methods = file->real()->pMethods;
  // The methods decide here, not rc: an open that failed but left methods set still needs its
  // xClose, so it must get our table too.
  if (real_methods == nullptr) {
    file->base.pMethods = nullptr;
    return rc;
  }
  int version = std::clamp(real_methods->iVersion, 1, 3);
  // Versions build on each other, so dropping shared memory also drops memory-mapped reads.
  if (forwarder.hooks.offers_shared_memory && !forwarder.hooks.offers_shared_memory()) {
    version = 1;
  }
  file->base.pMethods = &kMethods[version - 1];
  return rc;
}

sqlite3_vfs* real(sqlite3_vfs* vfs) { return forwarder_of(vfs).real; }
int x_delete(sqlite3_vfs* v, const char* name, int sync_dir) {
  return real(v)->xDelete(real(v), name, sync_dir);
}
int x_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return real(v)->xAccess(real(v), name, flags, out);
}
int x_full_pathname(sqlite3_vfs* v, const char* name, int size, char* out) {
  return real(v)->xFullPathname(real(v), name, size, out);
}
void* x_dl_open(sqlite3_vfs* v, const char* name) { return real(v)->xDlOpen(real(v), name); }
void x_dl_error(sqlite3_vfs* v, int size, char* out) { real(v)->xDlError(real(v), size, out); }
void (*x_dl_sym(sqlite3_vfs* v, void* handle, const char* symbol))(void) {
  return real(v)->xDlSym(real(v), handle, symbol);
}
void x_dl_close(sqlite3_vfs* v, void* handle) { real(v)->xDlClose(real(v), handle); }
int x_randomness(sqlite3_vfs* v, int size, char* out) {
  return real(v)->xRandomness(real(v), size, out);
}
int x_sleep(sqlite3_vfs* v, int microseconds) { return real(v)->xSleep(real(v), microseconds); }
int x_current_time(sqlite3_vfs* v, double* out) { return real(v)->xCurrentTime(real(v), out); }
int x_get_last_error(sqlite3_vfs* v, int size, char* out) {
  return real(v)->xGetLastError(real(v), size, out);
}
int x_current_time_int64(sqlite3_vfs* v, sqlite3_int64* out) {
  return real(v)->xCurrentTimeInt64(real(v), out);
}

}  // namespace

// Returns without a sign to the caller when the name is taken, all slots are used or SQLite has no
// default VFS. sqlite3_initialize comes before the lookups because it registers the platform's
// VFSs.
void register_forwarding_vfs(const char* name, ForwardingVfsHooks hooks) {
  // SQLite keeps pointers to the VFS structures: they live as long as the process.
  static std::array<Forwarder, 4> forwarders;
  static size_t used = 0;
  static std::mutex mutex;
  std::lock_guard hold(mutex);
  sqlite3_initialize();
  if (sqlite3_vfs_find(name) != nullptr || used == forwarders.size()) return;
  // Null asks for the current default, so a second registration under another name wraps the
  // first, and its hooks are asked first.
  sqlite3_vfs* underlying = sqlite3_vfs_find(nullptr);
  if (underlying == nullptr) return;
  Forwarder& forwarder = forwarders[used++];
  forwarder.real = underlying;
  forwarder.hooks = std::move(hooks);
  sqlite3_vfs& vfs = forwarder.vfs;
  vfs.iVersion = 2;
  // With a 32-byte header and a 120-byte underlying object, SQLite allocates 152 bytes for each
  // file.
  vfs.szOsFile = static_cast<int>(sizeof(ForwardingFile)) + underlying->szOsFile;
  vfs.mxPathname = underlying->mxPathname;
  // Kept as a pointer, so the caller's text must last as long as the VFS; a string literal does.
  vfs.zName = name;
  vfs.pAppData = &forwarder;
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full_pathname;
  vfs.xDlOpen = x_dl_open;
  vfs.xDlError = x_dl_error;
  vfs.xDlSym = x_dl_sym;
  vfs.xDlClose = x_dl_close;
  vfs.xRandomness = x_randomness;
  vfs.xSleep = x_sleep;
  vfs.xCurrentTime = x_current_time;
  vfs.xGetLastError = x_get_last_error;
  vfs.xCurrentTimeInt64 = x_current_time_int64;
  // Comes last, since files may be opened through the structure as soon as it is registered; the 1
  // makes it the default.
  sqlite3_vfs_register(&vfs, 1);
}

}  // namespace tidewell::storage::sql
