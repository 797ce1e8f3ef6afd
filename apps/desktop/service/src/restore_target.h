// Where a restore may write, and the folder it writes into, reached without
// following a link: a destination is the version's own path or a path inside
// a protected folder, never one with ".." among its names, and its folders are
// opened one by one from that protected folder (or from the root for the
// version's own path), so that a folder swapped for a link is refused instead
// of written through.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tidewell/common/result.h"
#include "tidewell/platform/held_folder.h"

namespace tidewell::service {

namespace fs = std::filesystem;

struct RestoreTarget {
  fs::path path;  // the destination, absolute and without "." or empty names
  platform::HeldFolder folder;
  std::string name;  // the destination's name inside folder
};

// Checks that destination may be written (see above) and returns its path in
// normal form. `what` names the destination in messages ("destination").
Result<fs::path> allowed_restore_path(const fs::path& destination, const fs::path& version_path,
                                      const std::vector<fs::path>& protected_roots,
                                      const std::string& what);

// Opens the folder of an allowed path, creating missing folders when
// create_folders is set. A link among the folders fails with "a folder on the
// way to the {what} is a link: {folder}"; other failures are the system's.
Result<RestoreTarget> reach_restore_target(const fs::path& path,
                                           const std::vector<fs::path>& protected_roots,
                                           bool create_folders, const std::string& what);

// The message of a restore whose destination is no longer the file or folder
// it looked at or installed into; the restore then records nothing from it.
Error destination_changed(const fs::path& path);

// Fails with destination_changed unless the target's path, reached again now
// (nothing created), still leads to the folder the target holds: a folder on
// the way renamed and replaced, by a link or by another folder, since the
// restore reached it.
Status require_folder_in_place(const RestoreTarget& target,
                               const std::vector<fs::path>& protected_roots);

}  // namespace tidewell::service
