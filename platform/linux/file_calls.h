// Small pieces of the file calls that more than one file of the platform layer
// makes: the one conversion of a stat record into FileMetadata, and the rename
// that never replaces.
#pragma once

#include <sys/stat.h>

#include "tidewell/platform/file.h"

namespace tidewell::platform {

FileMetadata metadata_from_stat(const struct stat& st);

// renameat2 with RENAME_NOREPLACE: -1 with errno set on failure, ENOSYS where
// the system has no such call.
int renameat2_noreplace(int from_folder, const char* from, int to_folder, const char* to);

}  // namespace tidewell::platform
