#include "restore_capture.h"

#include <cerrno>

#include "tidewell/storage/capture.h"
#include "tidewell/storage/paths.h"

namespace tidewell::service {

Status capture_held_file(storage::Store& store, const RestoreTarget& target,
                         const fs::path& recorded_as, const platform::FileMetadata& expected) {
  auto opened = target.folder.open_for_read(target.name);
  if (!opened) {
    // A link or anything but a file in its place, or the name gone: not the
    // file meant.
    if (opened.error().is_io(ELOOP) || opened.error().is_io(EINVAL) ||
        opened.error().is_io(ENOENT)) {
      return fail(destination_changed(target.path));
    }
    return fail(std::move(opened.error()).context("open " + storage::path_display(target.path)));
  }
  if (opened->metadata.device != expected.device || opened->metadata.inode != expected.inode) {
    return fail(destination_changed(target.path));
  }
  TW_ASSIGN_OR_RETURN(const auto captured,
                      storage::capture_opened_file(store, recorded_as, *opened));
  (void)captured;  // content equal to the latest version records nothing
  return {};
}

}  // namespace tidewell::service
