// Reading a restore's target back into the history, before the restore (its
// current contents) and after it (the installed file): through the folder the
// restore holds, the name opened as itself, never through a link, and only
// while it is the file the restore means. A folder or name swapped meanwhile
// cannot slip another file, outside the protected folders or not, into the
// history.
#pragma once

#include <filesystem>

#include "restore_target.h"
#include "tidewell/common/result.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/store.h"

namespace tidewell::service {

// Captures target's file, recorded under recorded_as, when it is the file of
// `expected` (same device and inode); otherwise fails with
// destination_changed. A capture equal to the latest version records nothing.
Status capture_held_file(storage::Store& store, const RestoreTarget& target,
                         const fs::path& recorded_as, const platform::FileMetadata& expected);

}  // namespace tidewell::service
