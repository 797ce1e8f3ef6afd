#include "recovery_rescan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "event_intake.h"
#include "root_availability.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/path_matching.h"
#include "tidewell/engine/root_walk.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/thread_start.h"
#include "tidewell/storage/file_identities.h"
#include "tidewell/storage/path_text.h"

namespace tidewell::engine {

namespace {

bool under_walked_root(const std::vector<fs::path>& walked, const fs::path& matching_form) {
  for (const fs::path& root : walked) {
    if (path_starts_with(matching_form, root)) return true;
  }
  return false;
}

// What the walk saw of one file.
struct FoundFile {
  std::optional<platform::FileMetadata> metadata;
  // Exactly as its newest version recorded it: reading it again could only
  // find the same bytes.
  bool unchanged = false;
};

// Every file found, by the store's text of its path as walked: the key the
// store's live files are listed under, and a path back without a conversion
// kept beside it (the text gives back exactly the path's bytes).
struct FoundFiles {
  std::unordered_map<std::string, FoundFile> by_text;
  // The matching forms, sorted once a live file must be looked up by its own.
  std::vector<std::string> forms;
  bool forms_sorted = false;

  bool has_form(const fs::path& matching_form) {
    if (!forms_sorted) {
      std::sort(forms.begin(), forms.end());
      forms_sorted = true;
    }
    return std::binary_search(forms.begin(), forms.end(), path_bytes(matching_form));
  }
};

// Marks the found files that still are what the store recorded for their
// newest versions. A file whose metadata could not be read, or whose path the
// store spells differently, is read again, as is every file found without an
// identity.
void mark_unchanged(FoundFiles& found, const std::vector<storage::LiveFile>& live) {
  for (const storage::LiveFile& file : live) {
    if (!file.identity) continue;
    const auto it = found.by_text.find(file.path_text);
    if (it == found.by_text.end() || !it->second.metadata) continue;
    it->second.unchanged = storage::identity_matches(*file.identity, *it->second.metadata);
  }
}

// Offers every found file that is not unchanged as modified, in path order.
void admit_changed(WorkerState& state, const FoundFiles& found, EngineInstant now,
                   RescanResult& result) {
  std::vector<fs::path> changed;
  for (const auto& [text, file] : found.by_text) {
    if (file.unchanged) {
      ++result.unchanged;
    } else {
      changed.push_back(storage::path_from_store_text(text));
    }
  }
  std::sort(changed.begin(), changed.end());
  for (fs::path& path : changed) {
    admit_change(state, Change::modified(std::move(path)), now);
    ++result.queued;
  }
}

constexpr const char* kListingThreadName = "tidewell-rescan";

// The store's live files, listed on a thread of its own while the walk runs:
// a rescan then costs the longer of the two rather than their sum. Reading them
// before the walk ends is as safe as after: a version captured meanwhile has a
// newer status change time than any identity listed earlier, so an identity
// read too early can only fail to match, and the file is read again.
class LiveFileListing {
 public:
  explicit LiveFileListing(std::shared_ptr<storage::Store> store)
      : thread_(platform::thread_body(kListingThreadName, store->log(), [this, store] {
          listed_ =
              storage::live_files_with_identities(*store, [this] { return abandoned_.load(); });
        })) {}
  LiveFileListing(const LiveFileListing&) = delete;
  LiveFileListing& operator=(const LiveFileListing&) = delete;
  // A walk cut short does not wait for the whole listing.
  ~LiveFileListing() { abandoned_.store(true); }

  Result<std::vector<storage::LiveFile>> take() {
    thread_.join();
    return std::move(listed_);
  }

 private:
  std::atomic<bool> abandoned_{false};
  Result<std::vector<storage::LiveFile>> listed_;
  std::jthread thread_;  // last: started once the rest is built, joined first
};

}  // namespace

Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now) {
  return recovery_rescan(state, roots, ignore_policy, now,
                         [&state] { return state.control->paused.load(); });
}

Result<RescanResult> recovery_rescan(WorkerState& state, const std::vector<fs::path>& roots,
                                     const IgnorePolicy& ignore_policy, EngineInstant now,
                                     const std::function<bool()>& should_stop) {
  RescanResult result;
  // A root gone with its volume is not walked: what lies at its path now is
  // not what it held, and nothing it held is missing.
  std::vector<fs::path> reachable;
  std::vector<std::string> gone;
  for (const fs::path& root : roots) {
    const std::optional<size_t> index = watched_root_index(state, root);
    if (index && root_lost(state, *index)) {
      gone.push_back("scan " + path_text(root) +
                     ": the folder's volume went away (unmounted or unplugged)");
    } else {
      reachable.push_back(root);
    }
  }
  LiveFileListing listing(state.capture_policy.store);
  FoundFiles found;
  RootWalk walk = walk_roots(
      reachable, ignore_policy, WalkedFiles::kAnyButFolders, should_stop,
      [&found](const WalkedFile& file) {
        auto [it, added] = found.by_text.try_emplace(storage::path_bytes_to_store_text(file.path));
        if (!added) return;  // met again under an overlapping root
        if (file.metadata) it->second.metadata = *file.metadata;
        found.forms.emplace_back(file.matching_form);
      });
  if (walk.interrupted) {
    result.interrupted = true;
    return result;
  }

  std::vector<fs::path> walked;
  for (const fs::path& root : walk.clean_roots) {
    walked.push_back(normalize_path_for_matching(root, ignore_policy.fold_case));
  }
  result.errors = std::move(gone);
  result.errors.insert(result.errors.end(), walk.errors.begin(), walk.errors.end());
  Result<std::vector<storage::LiveFile>> live = listing.take();
  if (live) mark_unchanged(found, *live);
  admit_changed(state, found, now, result);
  if (!live) return fail(std::move(live).error());

  for (const storage::LiveFile& file : *live) {
    // Found as walked: its matching form is among the found ones.
    if (found.by_text.contains(file.path_text)) continue;
    const fs::path path = storage::path_from_store_text(file.path_text);
    const fs::path m = normalize_path_for_matching(path, ignore_policy.fold_case);
    if (!under_walked_root(walked, m) || found.has_form(m)) continue;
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
  std::string text =
      std::string(label) + " after queueing " + std::to_string(result.queued) + " changes: ";
  for (size_t i = 0; i < result.errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += result.errors[i];
  }
  status.set(StatusSlot::kWatcher, std::move(text));
}

}  // namespace tidewell::engine
