#include "shm_reserving_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "forwarding_vfs.h"
#include "tidewell/platform/file.h"

// Windows knows no per-user quota error by that name; its reservation never
// fails anyway (a file mapping takes its space when it is made).
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif

namespace tidewell::storage::sql {

namespace {

// The unix VFS names the index after the database: "<database>-shm".
int reserve_region(std::string_view database_name, int region, int region_size) {
  const uint64_t bytes = (static_cast<uint64_t>(region) + 1) * static_cast<uint64_t>(region_size);
  auto reserved = platform::reserve_open_file_space(std::string(database_name) + "-shm", bytes);
  if (reserved) return SQLITE_OK;
  if (reserved.error().is_io(ENOSPC) || reserved.error().is_io(EDQUOT)) return SQLITE_FULL;
  // Anything else (an index SQLite may only read) is SQLite's to meet.
  return SQLITE_OK;
}

}  // namespace

void install_shm_reserving_vfs() {
  ForwardingVfsHooks hooks;
  hooks.before_shared_memory_grows = &reserve_region;
  register_forwarding_vfs("tidewell-shm-reserving", std::move(hooks));
}

}  // namespace tidewell::storage::sql
