#include "tidewell/engine/recovery_rescan.h"

#include <optional>
#include <set>
#include <utility>

#include "tidewell/engine/event_intake.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/walker.h"
#include "tidewell/storage/lookups.h"

namespace tidewell::engine {

namespace {

using platform::FileType;
using platform::WalkAction;
using platform::WalkEntry;

struct Walk {
  std::set<fs::path> found;
  // Matching forms of the roots walked without any error.
  std::vector<fs::path> walked;
  std::vector<std::string> errors;
  bool interrupted = false;
};

std::string scan_error(const fs::path& root, const std::string& why) {
  return "scan " + path_text(root) + ": " + why;
}

bool paused(const WorkerState& state) { return state.control->paused.load(); }

// Walks one folder root; false when a pause interrupted it.
bool walk_folder(const WorkerState& state, const fs::path& root, const IgnorePolicy& policy,
                 Walk& walk) {
  std::optional<std::string> first_error;
  const auto visit = [&](const WalkEntry& entry) {
    if (paused(state)) {
      walk.interrupted = true;
      return WalkAction::kStop;
    }
    // What the policy leaves out cannot spoil the walk, readable or not.
    if (entry.type == FileType::kSymlink || is_ignored(policy, entry.path)) {
      return WalkAction::kSkip;
    }
    if (entry.error) {
      if (!first_error) first_error = scan_error(root, entry.error->chain());
      return WalkAction::kContinue;
    }
    if (entry.type != FileType::kDirectory) walk.found.insert(entry.path);
    return WalkAction::kContinue;
  };
  Status walked = platform::walk_tree(root, visit);
  if (walk.interrupted) return false;
  if (!walked && !first_error) first_error = scan_error(root, walked.error().chain());
  if (first_error) {
    walk.errors.push_back(std::move(*first_error));
  } else {
    walk.walked.push_back(normalize_path_for_matching(root, policy.fold_case));
  }
  return true;
}

// Walks every root in order; false when a pause interrupted the walk.
bool walk_roots(const WorkerState& state, const std::vector<fs::path>& roots,
                const IgnorePolicy& policy, Walk& walk) {
  for (const fs::path& root : roots) {
    if (is_ignored(policy, root)) continue;
    if (paused(state)) {
      walk.interrupted = true;
      return false;
    }
    Result<platform::FileMetadata> metadata = platform::lstat_path(root);
    if (!metadata) {
      walk.errors.push_back(scan_error(root, metadata.error().chain()));
    } else if (metadata->type == FileType::kSymlink) {
      walk.errors.push_back(scan_error(root, "symbolic-link/reparse watch roots are not supported"));
    } else if (metadata->type == FileType::kDirectory) {
      if (!walk_folder(state, root, policy, walk)) return false;
    } else {
      walk.found.insert(root);
      walk.walked.push_back(normalize_path_for_matching(root, policy.fold_case));
    }
  }
  return true;
}

bool under_walked_root(const std::vector<fs::path>& walked, const fs::path& matching_form) {
  for (const fs::path& root : walked) {
    if (path_starts_with(matching_form, root)) return true;
  }
  return false;
}

}  // namespace

Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now) {
  Walk walk;
  if (!walk_roots(state, roots, ignore_policy, walk)) return RescanResult{{}, 0, true};

  RescanResult result{std::move(walk.errors), 0, false};
  std::set<fs::path> found_forms;
  for (const fs::path& path : walk.found) {
    found_forms.insert(normalize_path_for_matching(path, ignore_policy.fold_case));
    admit_change(state, Change::modified(path), now);
    ++result.queued;
  }

  TW_ASSIGN_OR_RETURN(const std::vector<fs::path> live,
                      storage::list_live_paths(*state.capture_policy.store));
  for (const fs::path& path : live) {
    const fs::path m = normalize_path_for_matching(path, ignore_policy.fold_case);
    if (!under_walked_root(walk.walked, m) || found_forms.contains(m)) continue;
    if (is_unprotected(state, path)) continue;
    admit_change(state, Change::removed(path), now);
    ++result.queued;
  }
  return result;
}

void set_rescan_status(const RescanResult& result, EngineStatus& status, std::string_view label) {
  if (result.interrupted) return;
  if (result.errors.empty()) {
    status.set_watcher_and_retry(std::nullopt, std::nullopt);
    return;
  }
  std::string text = std::string(label) + " after queueing " + std::to_string(result.queued) +
                     " changes: ";
  for (size_t i = 0; i < result.errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += result.errors[i];
  }
  status.set(StatusSlot::kWatcher, std::move(text));
}

}  // namespace tidewell::engine
