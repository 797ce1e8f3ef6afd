// The store's SQLite VFS: the default VFS with one change. Before SQLite maps a
// new region of a database's shared-memory index ("-shm"), the region's space is
// taken on the volume. SQLite grows that file by writing one byte per 4 KiB page
// and then maps it; on a file system of smaller blocks the rest of each page
// stays a hole, and the first write into the hole on a full volume ends the
// process with SIGBUS. With the space taken first, a full volume is the clear
// error "database or disk is full" instead.
#pragma once

namespace tidewell::storage::sql {

// Registers the VFS over the process's default one and makes it the default;
// once per process, before the first connection of the store opens. A VFS made
// the default later (a test's fault VFS) wraps it and keeps it in the chain.
void install_shm_reserving_vfs();

}  // namespace tidewell::storage::sql
