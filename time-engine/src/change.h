// One pending change of the file system, as the work map keeps it. Paths stay
// exactly as the notifier or the walk gave them (not normalised).
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

namespace tidewell::engine {

namespace fs = std::filesystem;

enum class ChangeKind { kCreated, kModified, kRemoved, kRenamed };

struct Change {
  ChangeKind kind = ChangeKind::kModified;
  // The changed path; for kRenamed the new name (`to`).
  fs::path path;
  // kRenamed only: the old name. Empty for the other kinds.
  fs::path from;

  static Change created(fs::path p) { return {ChangeKind::kCreated, std::move(p), {}}; }
  static Change modified(fs::path p) { return {ChangeKind::kModified, std::move(p), {}}; }
  static Change removed(fs::path p) { return {ChangeKind::kRemoved, std::move(p), {}}; }
  static Change renamed(fs::path old_path, fs::path new_path) {
    return {ChangeKind::kRenamed, std::move(new_path), std::move(old_path)};
  }

  // The work map's key for this change (the new name of a rename).
  const fs::path& key_path() const { return path; }
  const fs::path& to() const { return path; }

  friend bool operator==(const Change&, const Change&) = default;
};

const char* change_kind_name(ChangeKind kind);

// One change per path, in the list's order.
std::vector<Change> created_changes(const std::vector<fs::path>& paths);
std::vector<Change> modified_changes(const std::vector<fs::path>& paths);
std::vector<Change> removed_changes(const std::vector<fs::path>& paths);

}  // namespace tidewell::engine
