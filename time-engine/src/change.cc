/*
 * Turns lists of paths into changes of a single kind, and gives each kind a printable name.
 */
#include "change.h"

namespace tidewell::engine {

namespace {

std::vector<Change> changes_of(const std::vector<fs::path>& paths, ChangeKind kind) {
  std::vector<Change> out;
  out.reserve(paths.size());
  // The old name stays empty, which suits every kind but a rename. Duplicate paths are kept, each
  // as its own change.
  for (const auto& p : paths) out.push_back(Change{kind, p, {}});
  return out;
}

}  // namespace

const char* change_kind_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kCreated:
      return "Created";
    case ChangeKind::kModified:
      return "Modified";
    case ChangeKind::kRemoved:
      return "Removed";
    case ChangeKind::kRenamed:
      return "Renamed";
  }
  // Reached only when kind holds a value outside the four enumerators.
  return "?";
}

std::vector<Change> created_changes(const std::vector<fs::path>& paths) {
  return changes_of(paths, ChangeKind::kCreated);
}
std::vector<Change> modified_changes(const std::vector<fs::path>& paths) {
  return changes_of(paths, ChangeKind::kModified);
}
std::vector<Change> removed_changes(const std::vector<fs::path>& paths) {
  return changes_of(paths, ChangeKind::kRemoved);
}

}  // namespace tidewell::engine
