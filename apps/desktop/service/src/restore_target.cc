#include "restore_target.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/storage/paths.h"

namespace tidewell::service {

namespace {

// The deepest protected folder that holds folder (or is it).
std::optional<fs::path> protected_root_of(const fs::path& folder,
                                          const std::vector<fs::path>& protected_roots) {
  std::optional<fs::path> best;
  for (const fs::path& root : protected_roots) {
    if (!engine::path_starts_with(folder, root)) continue;
    if (!best || engine::path_component_count(root) > engine::path_component_count(*best)) {
      best = root;
    }
  }
  return best;
}

}  // namespace

Result<fs::path> allowed_restore_path(const fs::path& destination, const fs::path& version_path,
                                      const std::vector<fs::path>& protected_roots,
                                      const std::string& what) {
  for (const fs::path& part : destination.relative_path()) {
    if (part == "..") {
      return fail_condition(Condition::kInputRefused,
                            what + " contains \"..\": " + storage::path_display(destination));
    }
  }
  TW_ASSIGN_OR_RETURN(fs::path path, storage::normalize_path(destination));
  if (auto own = storage::normalize_path(version_path);
      own && engine::path_components_equal(path, *own)) {
    return path;
  }
  for (const fs::path& root : protected_roots) {
    if (engine::path_starts_with(path, root) && !engine::path_components_equal(path, root)) {
      return path;
    }
  }
  return fail_condition(Condition::kInputRefused,
                        what + " is outside the protected folders: " + storage::path_display(path));
}

Result<RestoreTarget> reach_restore_target(const fs::path& path,
                                           const std::vector<fs::path>& protected_roots,
                                           bool create_folders, const std::string& what) {
  const fs::path parent = path.parent_path();
  const std::string name = path_bytes(path.filename());
  if (parent.empty() || name.empty() || path == path.root_path()) {
    return fail_condition(Condition::kInputRefused,
                          what + " has no parent: " + storage::path_display(path));
  }
  // The protected folder is the user's choice and may itself be reached through
  // a link; below it, nothing may be. A protected folder that is gone is made
  // again from the root, as the restore of a file in it would.
  fs::path anchor = path.root_path();
  if (const auto root = protected_root_of(parent, protected_roots)) anchor = *root;
  auto opened = platform::HeldFolder::open(anchor);
  if (!opened && opened.error().is_io(ENOENT) && anchor != path.root_path()) {
    anchor = path.root_path();
    opened = platform::HeldFolder::open(anchor);
  }
  // The system's reason alone ("Not a directory") would not say which folder.
  if (!opened) {
    return fail(std::move(opened.error())
                    .context("cannot reach the folder of the " + what + ": " +
                             storage::path_display(anchor)));
  }
  platform::HeldFolder folder = std::move(*opened);
  for (const fs::path& part : parent.lexically_relative(anchor)) {
    if (part.empty() || part == ".") continue;
    auto next = folder.child(path_bytes(part), create_folders);
    if (!next) {
      if (next.error().is_io(ELOOP)) {
        return fail(std::move(next.error())
                        .context("a folder on the way to the " + what +
                                 " is a link: " + storage::path_display(folder.path() / part)));
      }
      return fail(std::move(next.error())
                      .context("cannot reach the folder of the " + what + ": " +
                               storage::path_display(folder.path() / part)));
    }
    folder = std::move(*next);
  }
  return RestoreTarget{path, std::move(folder), name};
}

Error destination_changed(const fs::path& path) {
  return Error::message("the destination changed during the restore: " +
                        storage::path_display(path));
}

Status require_folder_in_place(const RestoreTarget& target,
                               const std::vector<fs::path>& protected_roots) {
  auto again =
      reach_restore_target(target.path, protected_roots, /*create_folders=*/false, "destination");
  // The folder is held open: its number cannot go to another meanwhile, and
  // a creation time some systems move as the folder changes (Wine) must not
  // make it another folder.
  if (!again || !platform::same_open_file(again->folder.identity(), target.folder.identity())) {
    return fail(destination_changed(target.path));
  }
  return {};
}

}  // namespace tidewell::service
