#include "apply_change.h"

#include <initializer_list>

#include "event_intake.h"
#include "file_errors.h"
#include "folder_changes.h"
#include "settled_changes.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/file_identities.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/renames.h"

namespace tidewell::engine {

namespace {

using platform::FileMetadata;
using platform::FileType;

// What a look at a path (not following links) found, in the terms the
// decisions below are made in.
enum class Found {
  kProtectedFile,       // a regular file that is protected
  kProtectedDirectory,  // a folder that is protected
  kLink,                // a symbolic link: never followed, never captured
  kOther,               // anything else that exists (unprotected, FIFO, device ...)
  kMissing,
  kUnreadable,  // the look failed for another reason
};

Found look_at(const WorkerState& state, const fs::path& path) {
  Result<FileMetadata> metadata = platform::lstat_path(path);
  if (!metadata) return is_not_found_error(metadata.error()) ? Found::kMissing : Found::kUnreadable;
  if (metadata->type == FileType::kSymlink) return Found::kLink;
  const bool is_protected = !is_unprotected(state, path);
  if (is_protected && metadata->type == FileType::kRegular) return Found::kProtectedFile;
  if (is_protected && metadata->type == FileType::kDirectory) return Found::kProtectedDirectory;
  return Found::kOther;
}

Status mark_deleted(const WorkerState& state, const fs::path& path) {
  TW_RETURN_IF_ERROR(storage::record_deletion_marker(*state.capture_policy.store, path));
  return {};
}

// A path that is gone, or is no longer a file: its own history ends, and when
// it named a folder (moved out of protection, or deleted), so do the histories
// of the tracked files that were inside it.
Status mark_gone(const WorkerState& state, const fs::path& path) {
  TW_ASSIGN_OR_RETURN(const bool marked,
                      storage::record_deletion_marker(*state.capture_policy.store, path));
  if (marked) return {};
  return mark_missing_below(state, path);
}

Result<ChangeOutcome> done(Status status) {
  if (!status) return fail(std::move(status).error());
  return ChangeOutcome::kDone;
}

ChangeOutcome requeue(WorkerState& state, const Change& change, const PassInstants& at) {
  merge_work_item(state.work_map, change, at.requeue_at);
  return ChangeOutcome::kPutBack;
}

// A change that waits for its roots: looked at again in a second while one is
// unreadable. One whose root went away with its volume is dropped unrecorded:
// the next engine's start-up rescan sees what is there once it is back.
ChangeOutcome wait_for_roots(WorkerState& state, const Change& change, const PassInstants& at,
                             std::initializer_list<RootReach> reaches) {
  for (const RootReach reach : reaches) {
    if (reach == RootReach::kGone) return ChangeOutcome::kDone;
  }
  return requeue(state, change, at);
}

bool both_available(RootReach a, RootReach b) {
  return a == RootReach::kAvailable && b == RootReach::kAvailable;
}

ChangeOutcome put_back_now(WorkerState& state, Change change, const PassInstants& at) {
  merge_work_item(state.work_map, std::move(change), at.now);
  return ChangeOutcome::kPutBack;
}

// The store's newest version already is the file as it lies on disk (the
// baseline scan may have captured it since the change was queued): a capture
// would read the whole file to find the same bytes. A failed look reads it.
bool already_recorded(const WorkerState& state, const fs::path& path,
                      const FileMetadata& metadata) {
  Result<std::optional<storage::FileIdentity>> identity =
      storage::newest_file_identity(*state.capture_policy.store, storage::path_to_store_text(path));
  return identity && *identity && storage::identity_matches(**identity, metadata);
}

Result<ChangeOutcome> apply_created_or_modified(WorkerState& state, const Change& change,
                                                const CaptureFile& capture) {
  Result<FileMetadata> metadata = platform::lstat_path(change.path);
  if (!metadata) return fail(std::move(metadata).error());
  if (metadata->type == FileType::kRegular && !is_unprotected(state, change.path)) {
    if (already_recorded(state, change.path, *metadata)) return ChangeOutcome::kDone;
    if (capture) return done(capture(change.path, metadata->size));
    return done(capture_with_policy(state, change.path));
  }
  return done(mark_deleted(state, change.path));
}

Result<ChangeOutcome> apply_removed(WorkerState& state, const Change& change,
                                    const PassInstants& at) {
  // A root that cannot be read (an unplugged drive, a lost mount) makes every
  // file below it look deleted: wait for it rather than mark them all.
  if (const RootReach reach = root_reach(state, change.path); reach != RootReach::kAvailable) {
    return wait_for_roots(state, change, at, {reach});
  }
  switch (look_at(state, change.path)) {
    case Found::kMissing:
      if (const RootReach reach = root_reach(state, change.path); reach != RootReach::kAvailable) {
        return wait_for_roots(state, change, at, {reach});
      }
      return done(mark_gone(state, change.path));
    case Found::kUnreadable:
      return requeue(state, change, at);
    case Found::kProtectedFile:
      return done(capture_with_policy(state, change.path));
    case Found::kProtectedDirectory:
    case Found::kLink:
    case Found::kOther:
      return done(mark_gone(state, change.path));
  }
  return ChangeOutcome::kDone;
}

// The new name of a rename is gone or a folder: what is left to record is
// decided by the old name.
Result<ChangeOutcome> decide_by_old_name(WorkerState& state, const Change& change,
                                         const PassInstants& at) {
  const fs::path& from = change.from;
  switch (look_at(state, from)) {
    case Found::kProtectedFile:
      return done(capture_with_policy(state, from));
    case Found::kProtectedDirectory:
    case Found::kLink:
    case Found::kOther:
      return done(mark_gone(state, from));
    case Found::kMissing: {
      const RootReach from_reach = root_reach(state, from);
      const RootReach to_reach = root_reach(state, change.path);
      if (both_available(from_reach, to_reach)) return done(mark_gone(state, from));
      return wait_for_roots(state, change, at, {from_reach, to_reach});
    }
    case Found::kUnreadable:
      return requeue(state, change, at);
  }
  return ChangeOutcome::kDone;
}

Result<ChangeOutcome> apply_renamed(WorkerState& state, const Change& change,
                                    const PassInstants& at) {
  const RootReach from_reach = root_reach(state, change.from);
  const RootReach to_reach = root_reach(state, change.path);
  const bool roots_available = both_available(from_reach, to_reach);
  switch (look_at(state, change.path)) {
    case Found::kLink:
    case Found::kOther:
      // The old name is gone and nothing capturable took its place: the old
      // name gets its own removal, which settles and is applied like any other.
      return put_back_now(state, Change::removed(change.from), at);
    case Found::kProtectedFile:
      // With a root unreadable the old name's fate is unknown: keep the new file
      // as a file of its own rather than move a history that may still be live.
      if (roots_available) return done(apply_rename_change(state, change.from, change.path));
      return done(capture_with_policy(state, change.path));
    case Found::kProtectedDirectory:
      if (!roots_available) return wait_for_roots(state, change, at, {from_reach, to_reach});
      // A folder moved within protection: its tracked files move with it.
      if (Status moved = move_folder_histories(state, change.from, change.path, at.now); !moved) {
        return fail(std::move(moved).error());
      }
      return decide_by_old_name(state, change, at);
    case Found::kMissing:
      if (!roots_available) return wait_for_roots(state, change, at, {from_reach, to_reach});
      return decide_by_old_name(state, change, at);
    case Found::kUnreadable:
      return requeue(state, change, at);
  }
  return ChangeOutcome::kDone;
}

}  // namespace

Result<ChangeOutcome> apply_change(WorkerState& state, const Change& change, const PassInstants& at,
                                   const CaptureFile& capture) {
  switch (change.kind) {
    case ChangeKind::kCreated:
    case ChangeKind::kModified:
      return apply_created_or_modified(state, change, capture);
    case ChangeKind::kRemoved:
      return apply_removed(state, change, at);
    case ChangeKind::kRenamed:
      return apply_renamed(state, change, at);
  }
  return ChangeOutcome::kDone;
}

}  // namespace tidewell::engine
