#include "tidewell/service/restore.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "file_name_parts.h"
#include "restore_capture.h"
#include "restore_target.h"
#include "restore_temporary.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/permissions.h"
#include "tidewell/service/quota.h"
#include "tidewell/service/restore_journal.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/pins.h"
#include "tidewell/storage/stats.h"
#include "version_id.h"

namespace tidewell::service {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// How often a destination that keeps changing under the restore is preserved
// again before the restore gives up.
constexpr int kMaxPreservations = 3;
// Every round of the move either moves the file, preserves a change or meets
// a name that appeared; bounded, so a destination that flips for ever (or a
// file system that keeps answering "exists") ends the restore instead of
// spinning.
constexpr int kMaxInstallRounds = 2 * kMaxPreservations + 4;

// What a name in the target's folder is, the name itself and not what a link
// there points to; absent when nothing has the name.
using PathState = std::optional<platform::FileMetadata>;

// Same file, same size, same last write: nothing happened to it in between.
bool same_state(const PathState& a, const PathState& b) {
  if (!a || !b) return !a && !b;
  return a->type == b->type && a->size == b->size && a->modified == b->modified &&
         a->device == b->device && a->inode == b->inode;
}

Status require_absolute(const fs::path& path, std::string_view what) {
  if (path.is_absolute()) return {};
  return fail_condition(
      Condition::kInputRefused,
      std::string(what) + " must be an absolute path: " + storage::path_display(path));
}

Error preservation_required() {
  return Error::condition(
      Condition::kInputRefused,
      "overwriting an existing file requires preserving its current version first");
}

// Only a regular file is preserved and replaced. A link there (to nothing, to
// a folder, to another file, to itself) is the user's and is neither written
// through nor replaced; nor is a folder or a device.
Status require_file_or_nothing(const PathState& state, const fs::path& path) {
  if (!state || state->type == platform::FileType::kRegular) return {};
  const std::string shown = storage::path_display(path);
  switch (state->type) {
    case platform::FileType::kSymlink:
      return fail_message("destination is a link, not a file: " + shown);
    case platform::FileType::kDirectory:
      return fail_message("destination is a folder, not a file: " + shown);
    default:
      return fail_message("destination is not a regular file: " + shown);
  }
}

// The page receives a stored path as text, every byte that is not UTF-8 shown
// as U+FFFD, and sends that text back. The file it means is the stored one,
// never a new file named with replacement characters.
fs::path real_path_of(const storage::VersionSummary& summary, const fs::path& given) {
  if (!engine::is_valid_utf8(path_bytes(summary.path)) &&
      storage::path_display(summary.path) == path_bytes(given)) {
    return summary.path;
  }
  return given;
}

struct RestoreSettings {
  StoragePolicy policy;
  std::vector<fs::path> protected_roots;
};

RestoreSettings current_settings(AppState& state) {
  return state.settings.read([](const AppSettings& s) {
    return RestoreSettings{s.storage_policy, s.protected_roots};
  });
}

// What both commands settle before they write: the id, the settings they
// use, the pin held until they answer, the version and the allowed path.
struct RestoreStart {
  Uuid id;
  RestoreSettings settings;
  storage::VersionPin pin;
  storage::VersionSummary summary;
  fs::path given;  // the stored path the page's text means
  // The same path, checked, with its folder held; a folder that was deleted is
  // made again, for a copy as for a restore in place.
  RestoreTarget target;
};

Result<RestoreStart> start_restore(AppState& state, std::string_view version_id,
                                   std::string_view path_text, const std::string& what) {
  TW_ASSIGN_OR_RETURN(const Uuid id, parse_version_id(version_id));
  TW_RETURN_IF_ERROR(require_path_text(path_text, what));
  const fs::path given_path = path_from_bytes(path_text);
  TW_RETURN_IF_ERROR(require_absolute(given_path, what));
  RestoreSettings settings = current_settings(state);
  TW_ASSIGN_OR_RETURN(storage::VersionPin pin, storage::pin_version(*state.store, id));
  TW_ASSIGN_OR_RETURN(storage::VersionSummary summary,
                      storage::read_version_summary(*state.store, id));
  fs::path given = real_path_of(summary, given_path);
  TW_ASSIGN_OR_RETURN(const fs::path allowed,
                      allowed_restore_path(given, summary.path, settings.protected_roots, what));
  TW_ASSIGN_OR_RETURN(RestoreTarget target, reach_restore_target(allowed, settings.protected_roots,
                                                                 /*create_folders=*/true, what));
  return RestoreStart{id,
                      std::move(settings),
                      std::move(pin),
                      std::move(summary),
                      std::move(given),
                      std::move(target)};
}

fs::path journal_folder_of(const AppState& state) {
  return restore_journal_folder(state.settings.path().parent_path());
}

// Another file under the destination's name than the one looked at: someone
// put an entry there (a rename over it, a new file after a removal), which is
// refused rather than preserved and overwritten. The same file with other
// contents is an edit, preserved again.
bool another_entry(const PathState& current, const PathState& expected) {
  return current && expected &&
         (current->device != expected->device || current->inode != expected->inode);
}

// A checked move that met another entry under the temporary's name: what is
// there is not ours, and stays as it is. Any other failure names both ends of
// the move and why it failed (a temporary removed under us, a full disk).
Status refused_if_replaced(Status moved, const RestoreTemporary& temporary, const fs::path& path) {
  if (moved) return moved;
  if (moved.error().condition() == Condition::kEntryReplaced) {
    return fail(destination_changed(path));
  }
  const fs::path from = path.parent_path() / path_from_bytes(temporary.name());
  return fail(with_cause_shown(std::move(moved.error())
                                   .context("install " + storage::path_display(from) + " as " +
                                            storage::path_display(path))));
}

Status preserve(AppState& state, const StoragePolicy& policy, const RestoreTarget& target,
                const platform::FileMetadata& current) {
  TW_RETURN_IF_ERROR(check_reversible_restore(*state.store, policy, state.data_root, current.size,
                                              state.environment.volume_query));
  return capture_held_file(*state.store, target, target.path, current);
}

// Moves the temporary file over the target, which was in `expected` state when
// the restore decided to write it. A target that changed or appeared since is
// preserved first when the caller allows it; otherwise the move is refused and
// the target stays as it is.
Status install_over(AppState& state, const StoragePolicy& policy, RestoreTemporary& temporary,
                    const RestoreTarget& target, PathState expected, bool preserve_current,
                    std::optional<uint32_t> recorded_bits) {
  int preservations = 0;
  for (int round = 0; round < kMaxInstallRounds; ++round) {
    TW_ASSIGN_OR_RETURN(const PathState current, target.folder.look(target.name));
    TW_RETURN_IF_ERROR(require_file_or_nothing(current, target.path));
    if (another_entry(current, expected)) return fail(destination_changed(target.path));
    if (!same_state(current, expected)) {
      if (current) {
        if (!preserve_current) {
          return fail(preservation_required());
        }
        if (++preservations > kMaxPreservations) break;
        TW_RETURN_IF_ERROR(preserve(state, policy, target, *current));
        // The restored file keeps the permission bits of the file it replaces.
        TW_RETURN_IF_ERROR(platform::set_permission_bits(
            temporary.fd(), restored_bits(current->permissions, recorded_bits)));
      }
      expected = current;
      continue;
    }
    if (!expected) {
      // Nothing was there: a file that appears now must not be replaced unseen.
      auto moved =
          target.folder.install_no_replace(temporary.name(), target.name, temporary.identity());
      if (!moved && moved.error().is_io(EEXIST)) continue;
      TW_RETURN_IF_ERROR(refused_if_replaced(std::move(moved), temporary, target.path));
    } else {
      const platform::FileIdentity replaced{expected->device, expected->inode, 0};
      TW_RETURN_IF_ERROR(refused_if_replaced(
          target.folder.replace(temporary.name(), target.name, temporary.identity(), replaced),
          temporary, target.path));
    }
    temporary.installed();
    return {};
  }
  return fail_message("destination changed while the version was being restored: " +
                      storage::path_display(target.path));
}

// The file installed, read through the folder held: a folder on the way
// swapped for a link since, or another entry under the name, is never read.
// A skipped snapshot leaves the restore done and the command successful; the
// log says why the restored file has no version of its own.
void capture_after_restore(AppState& state, const StoragePolicy& policy,
                           const RestoreTarget& target, const fs::path& recorded_as,
                           const platform::FileMetadata& installed) {
  if (Status room = check_reversible_restore(*state.store, policy, state.data_root, installed.size,
                                             state.environment.volume_query);
      !room) {
    state.environment.log.warning("Tidewell post-restore snapshot skipped: " +
                                  room.error().chain());
    return;
  }
  if (auto captured = capture_held_file(*state.store, target, recorded_as, installed); !captured) {
    state.environment.log.error("Tidewell post-restore snapshot failed: " +
                                captured.error().chain());
  }
}

// The last-resort names are random, so a clash is all but impossible; a few
// tries keep a file system that answers "exists" to everything from spinning.
constexpr int kFallbackCopyNameTries = 3;

// Moves the finished temporary file to the first free copy name. The name is
// taken only by the complete file, and never by replacing anything: a name
// that appears while the version streams is simply skipped.
Result<std::string> install_as_copy(RestoreTemporary& temporary, const platform::HeldFolder& folder,
                                    const CopyNaming& naming) {
  auto try_name = [&](const std::string& name) -> Result<bool> {
    auto moved =
        refused_if_replaced(folder.install_no_replace(temporary.name(), name, temporary.identity()),
                            temporary, folder.path() / path_from_bytes(name));
    if (moved) {
      temporary.installed();
      return true;
    }
    if (moved.error().is_io(EEXIST)) return false;
    if (moved.error().is_io(ENAMETOOLONG)) {
      return fail(std::move(moved.error())
                      .context("the name of the restored copy is too long for the file system: " +
                               storage::path_display(folder.path() / path_from_bytes(name))));
    }
    return fail(std::move(moved.error()));
  };
  for (int n = 1; n <= kNumberedCopyNames; ++n) {
    std::string name = numbered_copy_name(naming, n);
    TW_ASSIGN_OR_RETURN(const bool installed, try_name(name));
    if (installed) return name;
  }
  for (int tries = 0; tries < kFallbackCopyNameTries; ++tries) {
    std::string name = fallback_copy_name(naming);
    TW_ASSIGN_OR_RETURN(const bool installed, try_name(name));
    if (installed) return name;
  }
  return fail_message("no free name for the restored copy in " +
                      storage::path_display(folder.path()));
}

// The bits a copy takes: the original's while it is a file, else those
// recorded with the version, else owner-only.
uint32_t copy_bits(const RestoreTarget& original, const storage::VersionSummary& summary) {
  auto found = original.folder.look(original.name);
  if (found && *found && (*found)->type == platform::FileType::kRegular) {
    return restored_bits((*found)->permissions, summary.permission_bits);
  }
  return restored_bits(std::nullopt, summary.permission_bits);
}

}  // namespace

uint32_t restored_bits(std::optional<uint32_t> present, std::optional<uint32_t> recorded) {
  if (!present) {
    if (!recorded) return kUnknownPermissionBits;
    return *recorded & kRestorablePermissionBits;
  }
  uint32_t bits = *present & kRestorablePermissionBits;
  if (recorded) bits &= ~uint32_t{077} | *recorded;
  return bits;
}

Status check_reversible_restore(storage::Store& store, const StoragePolicy& policy,
                                const fs::path& data_root, uint64_t estimate,
                                const engine::VolumeQuery& volume_query) {
  TW_ASSIGN_OR_RETURN(const platform::VolumeSpace volume, volume_query(data_root));
  TW_ASSIGN_OR_RETURN(const uint64_t used, storage::store_used_bytes(store));
  const uint64_t reserve = storage::compute_safety_reserve(volume.total);
  if (volume.available < saturating_add(reserve, estimate)) {
    return fail_message(
        "cannot guarantee a reversible restore without crossing the Time Engine safety reserve: "
        "free=" +
        std::to_string(volume.available) + " reserve=" + std::to_string(reserve) +
        " estimate=" + std::to_string(estimate));
  }
  const std::optional<uint64_t> quota = effective_quota(policy, volume.available);
  if (!quota) return {};
  if (*quota < estimate) {
    return fail_message(
        "cannot preserve the current file inside configured version quota: estimate=" +
        std::to_string(estimate) + " quota=" + std::to_string(*quota));
  }
  if (*quota < saturating_add(used, estimate)) {
    return fail_message(
        "cannot guarantee a reversible restore inside configured version quota: used=" +
        std::to_string(used) + " estimate=" + std::to_string(estimate) +
        " quota=" + std::to_string(*quota));
  }
  return {};
}

Status restore_version(AppState& state, std::string_view version_id, std::string_view destination,
                       bool preserve_current) {
  TW_ASSIGN_OR_RETURN(const RestoreStart start,
                      start_restore(state, version_id, destination, "destination"));
  const RestoreTarget& target = start.target;

  TW_ASSIGN_OR_RETURN(const PathState before, target.folder.look(target.name));
  TW_RETURN_IF_ERROR(require_file_or_nothing(before, target.path));
  if (before) {
    if (!preserve_current) {
      return fail(preservation_required());
    }
    TW_RETURN_IF_ERROR(preserve(state, start.settings.policy, target, *before));
  }
  // The file it replaces decides its bits; a file that is gone, those it had.
  const uint32_t bits =
      restored_bits(before ? std::optional<uint32_t>(before->permissions) : std::nullopt,
                    start.summary.permission_bits);
  // Declared before the temporary file, so its entry outlives the file.
  TW_ASSIGN_OR_RETURN(RestoreJournalEntry journal,
                      RestoreJournalEntry::begin(journal_folder_of(state), target.folder));
  TW_ASSIGN_OR_RETURN(RestoreTemporary temporary,
                      stream_to_temporary(*state.store, start.id, target, journal, bits));
  TW_ASSIGN_OR_RETURN(const platform::FileMetadata written, platform::stat_fd(temporary.fd()));
  // A folder on the way swapped since it was reached: the path no longer means
  // the folder written into, before the install or in the instant of it.
  const std::vector<fs::path>& roots = start.settings.protected_roots;
  TW_RETURN_IF_ERROR(require_folder_in_place(target, roots));
  TW_RETURN_IF_ERROR(install_over(state, start.settings.policy, temporary, target, before,
                                  preserve_current, start.summary.permission_bits));
  TW_RETURN_IF_ERROR(require_folder_in_place(target, roots));
  capture_after_restore(state, start.settings.policy, target, start.given, written);
  return {};
}

Result<std::string> restore_as_copy(AppState& state, std::string_view version_id,
                                    std::string_view original_path) {
  TW_ASSIGN_OR_RETURN(RestoreStart start,
                      start_restore(state, version_id, original_path, "original path"));
  RestoreTarget& original = start.target;
  const uint32_t bits = copy_bits(original, start.summary);

  const CopyNaming naming = copy_naming(original.path);
  TW_ASSIGN_OR_RETURN(RestoreJournalEntry journal,
                      RestoreJournalEntry::begin(journal_folder_of(state), original.folder));
  TW_ASSIGN_OR_RETURN(RestoreTemporary temporary,
                      stream_to_temporary(*state.store, start.id, original, journal, bits));
  const std::vector<fs::path>& roots = start.settings.protected_roots;
  TW_RETURN_IF_ERROR(require_folder_in_place(original, roots));
  TW_ASSIGN_OR_RETURN(const std::string name, install_as_copy(temporary, original.folder, naming));
  TW_RETURN_IF_ERROR(require_folder_in_place(original, roots));
  return storage::path_display(naming.folder / path_from_bytes(name));
}

CopyNaming copy_naming(const fs::path& original) {
  CopyNaming naming;
  naming.folder = original.parent_path();
  if (naming.folder.empty()) naming.folder = ".";
  const std::string name = path_bytes(original.filename());
  FileNameParts parts = split_file_name(name);
  naming.stem = !name.empty() && engine::is_valid_utf8(parts.stem) ? parts.stem : "restored";
  if (parts.extension && engine::is_valid_utf8(*parts.extension))
    naming.extension = parts.extension;
  return naming;
}

std::string numbered_copy_name(const CopyNaming& naming, int n) {
  const std::string suffix = n == 1 ? std::string("restored") : "restored " + std::to_string(n);
  std::string name = naming.stem + " (" + suffix + ")";
  if (naming.extension) name += "." + *naming.extension;
  return name;
}

std::string fallback_copy_name(const CopyNaming& naming) {
  return naming.stem + " (restored " + Uuid::random_v4().to_string() + ").bak";
}

}  // namespace tidewell::service
