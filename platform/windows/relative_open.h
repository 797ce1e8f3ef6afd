// Opening and renaming names inside a folder held by handle, the way openat and
// renameat work on Linux: through the native calls, whose object attributes
// take the folder's handle as the root of a relative name. The final name is
// opened as itself (a reparse point is never followed); a name holding a
// separator is refused (EINVAL), since a reparse point on the way would be.
#pragma once

#include <windows.h>

#include <string>

#include "tidewell/common/result.h"
#include "unique_handle.h"

namespace tidewell::platform {

enum class OpenShape {
  kAny,        // a file, a folder or a reparse point itself
  kFolder,     // only a folder (ENOTDIR otherwise)
  kNonFolder,  // anything but a folder
};

enum class Disposition {
  kOpen,          // ENOENT when missing
  kCreate,        // EEXIST when the name is taken, by anything
  kOpenOrCreate,  // a folder made when missing
};

struct RelativeOpen {
  ACCESS_MASK access = 0;
  OpenShape shape = OpenShape::kAny;
  Disposition disposition = Disposition::kOpen;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // of a file being created
};

// Opens name inside folder. Readers and writers of others are never shut out:
// every share mode is granted.
Result<UniqueHandle> open_relative(HANDLE folder, const std::wstring& name,
                                   const RelativeOpen& how);

// Gives the open file (opened with DELETE access) the name `to` inside folder,
// replacing an entry of that name or, when replace is false, failing with
// EEXIST while one exists.
Status rename_relative(HANDLE file, HANDLE folder, const std::wstring& to, bool replace);

}  // namespace tidewell::platform
