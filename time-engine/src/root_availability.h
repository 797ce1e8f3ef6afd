// Watched roots that went away with their volume while the engine runs: the
// notifier saw the volume unmounted (the root's own or one mounted below it),
// or the root now lies on another device than when the engine started. Such a
// root is unavailable until protection restarts: nothing below it is taken for
// deleted, recovery rescans pass it over, and the handle lists it among the
// roots it does not watch. The flags are the worker's alone; LostRoots is
// shared with the handle under its own lock, a leaf taken alone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::engine {

namespace fs = std::filesystem;

class LostRoots {
 public:
  // Adds the root (as the engine was given it) once.
  void add(const fs::path& root);
  std::vector<fs::path> list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<fs::path> roots_;
};

struct WorkerState;

// Notes each watched root, as the engine was given it, with its device now.
void record_watched_roots(WorkerState& state, const std::vector<fs::path>& roots);

// Marks the watched roots among these paths (compared by matching form)
// unavailable. Returns those that were not already.
std::vector<fs::path> mark_roots_unavailable(WorkerState& state,
                                             const std::vector<fs::path>& roots);

// Whether the watched root at index went away; a root now on another device
// than at the start is marked so here.
bool root_lost(WorkerState& state, size_t index);

// "watch {root}: the folder's volume went away (unmounted or unplugged)", the
// watcher trouble shown for such a root.
std::string unavailable_root_text(const fs::path& root);

// The watched root at index, as the engine was given it (its matching form when
// none was recorded).
fs::path given_root(const WorkerState& state, size_t index);

// The index of the watched root given as root (compared as paths), if any.
std::optional<size_t> watched_root_index(const WorkerState& state, const fs::path& root);

}  // namespace tidewell::engine
