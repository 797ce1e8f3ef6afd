// Rename pairing: old-name halves wait up to the pairing window for their
// new-name half; an old name left alone becomes a removal. Only the worker
// thread touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "change.h"
#include "engine_clock.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

inline constexpr std::chrono::nanoseconds kRenamePairingWindow = std::chrono::milliseconds(500);

struct PendingHalf {
  fs::path path;
  EngineInstant stamp{};
};

struct PendingRenames {
  // Old-name halves that came without a tracker id, in arrival order.
  std::deque<PendingHalf> untracked_halves;
  // Tracked halves pushed out of the tracker map by a newer half with the same
  // id; they can only expire.
  std::deque<PendingHalf> displaced_halves;
  std::chrono::nanoseconds pairing_window = kRenamePairingWindow;
  std::map<uint64_t, PendingHalf> tracker_map;

  bool empty() const {
    return untracked_halves.empty() && displaced_halves.empty() && tracker_map.empty();
  }
};

// Stores an old-name half stamped now: under its tracker id (an earlier half
// with that id moves to the back of the displaced FIFO), else at the back of
// the untracked FIFO.
void add_rename_from(PendingRenames& pending, fs::path path, std::optional<uint64_t> tracker,
                     EngineInstant now);

// Removed of every half older than the window (every half when force is set):
// the tracker map in ascending id order, then the untracked FIFO, then the
// displaced FIFO.
std::vector<Change> take_settled_changes(PendingRenames& pending, EngineInstant now, bool force);

// Pairs a new name with its old-name half: by tracker id when there is one
// (the untracked FIFO is not consulted), else with the oldest untracked half.
// Pairs when the half's age is at most the window. A half too old to pair stays
// where it is, so that take_settled_changes still reports it as removed.
std::optional<Change> pair_rename_to(PendingRenames& pending, const fs::path& to,
                                     std::optional<uint64_t> tracker, EngineInstant now);

}  // namespace tidewell::engine
