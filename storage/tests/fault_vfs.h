// A SQLite VFS for fault stories: it forwards everything to the default VFS and
// asks a hook before each write, sync and truncate of any database file (main
// file, write-ahead log, journal). The hook can fail the operation with an
// SQLite result code (SQLITE_FULL for a full disk) or end the process on the spot.
// It can also withhold shared memory, as some file systems do.
#pragma once

#include <functional>
#include <string_view>

#include "forwarding_vfs.h"

namespace tidewell::storage::testing {

using VfsOp = sql::FileCall;

// Returns the result code to fail with, or 0 (SQLITE_OK) to let the operation run.
using VfsHook = std::function<int(VfsOp op, std::string_view file_name)>;

// Makes the fault VFS the process default (once; connections opened earlier
// keep theirs) and installs hook; nullptr removes it. Set it only while no
// other thread uses SQLite.
void set_vfs_hook(VfsHook hook);

// Whether files opened from now on offer shared memory (they do by default).
// Without it SQLite cannot keep a write-ahead log and stays with its rollback
// journal. Makes the fault VFS the process default like set_vfs_hook.
void set_vfs_shared_memory(bool offered);

}  // namespace tidewell::storage::testing
