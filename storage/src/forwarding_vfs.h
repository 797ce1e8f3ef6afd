// A SQLite VFS that forwards every call to the VFS that was the process default
// when it was registered, and asks its hooks first at the few places a caller
// wants to act: before a database file is written, flushed or truncated, and
// before a new region of a shared-memory index is mapped. The store's own VFS
// (reserving that index's space) and the tests' fault VFS are both built on it.
// Register with no other thread using SQLite; hooks run on SQLite's callers'
// threads and must be safe there.
#pragma once

#include <functional>
#include <string_view>

namespace tidewell::storage::sql {

enum class FileCall { kWrite, kSync, kTruncate };

struct ForwardingVfsHooks {
  // Before each write, flush and truncate of any file the VFS opened (main
  // database, write-ahead log, journal): an SQLite result code to fail the call
  // with, or 0 to let it run. file_name is empty for temporary files.
  std::function<int(FileCall call, std::string_view file_name)> before_file_call;
  // Before a region of a database's shared-memory index that the file does not
  // hold yet is grown and mapped: an SQLite result code to fail with, or 0.
  // database_name is the main database file's name.
  std::function<int(std::string_view database_name, int region, int region_size)>
      before_shared_memory_grows;
  // Whether files opened from now on offer shared memory; unset: as the
  // underlying VFS does. Without it SQLite cannot keep a write-ahead log.
  std::function<bool()> offers_shared_memory;
};

// Registers a VFS named `name` over the current default and makes it the
// default, once per name (a later call with the same name does nothing).
// Connections opened earlier keep theirs. Up to four such VFSs per process.
void register_forwarding_vfs(const char* name, ForwardingVfsHooks hooks);

}  // namespace tidewell::storage::sql
