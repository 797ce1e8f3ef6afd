/*
 * Old names wait in three containers, and the instant the caller passes in decides whether one
 * leaves as a rename or as a removal. add_rename_from files a half, pair_rename_to takes one out
 * when its new name comes in time, and take_settled_changes sweeps out the rest. Pairing and
 * sweeping share one expiry test, so no half is both pairable and due for removal at the same
 * instant.
 */
#include "pending_renames.h"

namespace tidewell::engine {

namespace {

// Strictly older: with the 500 ms window a half aged exactly 500 ms can still pair.
bool expired(const PendingHalf& half, EngineInstant now, std::chrono::nanoseconds window) {
  return age_at(now, half.stamp) > window;
}

void take_expired(std::deque<PendingHalf>& fifo, EngineInstant now, std::chrono::nanoseconds window,
                  bool force, std::vector<Change>& out) {
  // Arrival order is stamp order, so the first young half ends the scan.
  while (!fifo.empty() && (force || expired(fifo.front(), now, window))) {
    out.push_back(Change::removed(std::move(fifo.front().path)));
    fifo.pop_front();
  }
}

}  // namespace

void add_rename_from(PendingRenames& pending, fs::path path, std::optional<uint64_t> tracker,
                     EngineInstant now) {
  PendingHalf half{std::move(path), now};
  if (!tracker) {
    pending.untracked_halves.push_back(std::move(half));
    return;
  }
  // Passes a copy of the half, because the branch below still needs it when the id is already
  // taken.
  auto [it, inserted] = pending.tracker_map.try_emplace(*tracker, half);
  if (!inserted) {
    pending.displaced_halves.push_back(std::move(it->second));
    it->second = std::move(half);
  }
}

std::vector<Change> take_settled_changes(PendingRenames& pending, EngineInstant now, bool force) {
  std::vector<Change> out;
  for (auto it = pending.tracker_map.begin(); it != pending.tracker_map.end();) {
    if (force || expired(it->second, now, pending.pairing_window)) {
      out.push_back(Change::removed(std::move(it->second.path)));
      it = pending.tracker_map.erase(it);
    } else {
      ++it;
    }
  }
  take_expired(pending.untracked_halves, now, pending.pairing_window, force, out);
  take_expired(pending.displaced_halves, now, pending.pairing_window, force, out);
  return out;
}

std::optional<Change> pair_rename_to(PendingRenames& pending, const fs::path& to,
                                     std::optional<uint64_t> tracker, EngineInstant now) {
  if (tracker) {
    auto it = pending.tracker_map.find(*tracker);
    if (it == pending.tracker_map.end()) return std::nullopt;
    if (expired(it->second, now, pending.pairing_window)) return std::nullopt;
    Change renamed = Change::renamed(std::move(it->second.path), to);
    pending.tracker_map.erase(it);
    return renamed;
  }
  if (pending.untracked_halves.empty()) return std::nullopt;
  PendingHalf& oldest = pending.untracked_halves.front();
  // Younger halves behind an expired front are not tried; take_settled_changes must remove it
  // first.
  if (expired(oldest, now, pending.pairing_window)) return std::nullopt;
  // oldest refers into the deque, so its path is moved out before pop_front destroys it.
  Change renamed = Change::renamed(std::move(oldest.path), to);
  pending.untracked_halves.pop_front();
  return renamed;
}

}  // namespace tidewell::engine
