#include "work_map.h"

#include <algorithm>
#include <limits>
#include <set>

#include "file_errors.h"

namespace tidewell::engine {

namespace {

constexpr uint8_t kCountLimit = std::numeric_limits<uint8_t>::max();

uint8_t saturating_increment(uint8_t value) { return value == kCountLimit ? value : value + 1; }

// The pending change that survives a new change of the same key path.
Change merged(Change pending, Change incoming) {
  switch (pending.kind) {
    case ChangeKind::kCreated:
      if (incoming.kind == ChangeKind::kModified) return pending;
      if (incoming.kind == ChangeKind::kRemoved) return Change::removed(std::move(pending.path));
      return incoming;
    case ChangeKind::kModified:
      return incoming;
    case ChangeKind::kRenamed:
      // The new name written or reported again after the move: applying the
      // move captures the content it has then, so the history goes on. Letting
      // the write win would leave the old name tracked and start a second one.
      if (incoming.kind == ChangeKind::kCreated || incoming.kind == ChangeKind::kModified) {
        return pending;
      }
      return incoming;
    case ChangeKind::kRemoved:
      return incoming;
  }
  return incoming;
}

// A pending rename that leaves the map without being applied would take its old
// name with it, leaving that file tracked as live in the store although it is
// gone. The old name gets a removal of its own instead; applying it re-reads the
// path, so a file that came back there is captured rather than marked deleted.
// Not needed when the surviving change moves the same old name, or when the old
// name has an entry of its own that will look at it anyway.
void keep_old_name(WorkMap& map, const Change& dropped, const Change& survivor,
                   EngineInstant stamp) {
  if (dropped.kind != ChangeKind::kRenamed || dropped.from == dropped.path) return;
  if (survivor.kind == ChangeKind::kRenamed && survivor.from == dropped.from) return;
  if (map.contains(dropped.from)) return;
  map.emplace(dropped.from, WorkItem{Change::removed(dropped.from), std::nullopt, stamp, 0});
}

}  // namespace

void merge_work_item(WorkMap& map, Change change, EngineInstant stamp) {
  if (change.kind == ChangeKind::kRenamed) {
    auto node = map.extract(change.from);
    if (!node.empty()) {
      Change& earlier = node.mapped().change;
      if (earlier.kind == ChangeKind::kRenamed) {
        // a to b, then b to c before the first move was recorded: the store
        // still tracks a, so the two are one move from a to c. A move back to
        // where it began leaves only a look at the file.
        change.from = std::move(earlier.from);
        if (change.from == change.path) change = Change::modified(std::move(change.path));
      } else {
        keep_old_name(map, earlier, change, stamp);
      }
    }
  }

  auto it = map.find(change.key_path());
  if (it == map.end()) {
    fs::path key = change.key_path();
    map.emplace(std::move(key), WorkItem{std::move(change), std::nullopt, stamp, 0});
    return;
  }

  WorkItem& item = it->second;
  const Change replaced = item.change;
  item.change = merged(std::move(item.change), std::move(change));
  item.observation.reset();
  item.stable_count = 0;
  item.stamp = stamp;
  keep_old_name(map, replaced, item.change, stamp);
}

std::vector<fs::path> find_ready_keys(WorkMap& map, EngineInstant now,
                                      std::chrono::nanoseconds quiet_period,
                                      uint8_t stable_observations, const MetadataReader& look) {
  std::vector<fs::path> keys;
  keys.reserve(map.size());
  for (const auto& [key, item] : map) keys.push_back(key);

  std::vector<fs::path> ready;
  for (auto& key : keys) {
    auto it = map.find(key);
    if (it == map.end()) continue;
    WorkItem& item = it->second;
    if (now < item.stamp || age_at(now, item.stamp) < quiet_period) continue;

    if (item.change.kind == ChangeKind::kRemoved) {
      ready.push_back(std::move(key));
      continue;
    }

    auto metadata = look(key);
    if (!metadata) {
      if (!is_not_found_error(metadata.error())) continue;
      fs::path gone =
          item.change.kind == ChangeKind::kRenamed ? item.change.from : item.change.path;
      item.change = Change::removed(std::move(gone));
      ready.push_back(std::move(key));
      continue;
    }

    const Observation seen{metadata->size, metadata->modified};
    if (item.observation && *item.observation == seen) {
      item.stable_count = saturating_increment(item.stable_count);
    } else {
      item.observation = seen;
      item.stable_count = 1;
    }
    if (item.stable_count >= stable_observations) ready.push_back(std::move(key));
  }
  return ready;
}

void hold_back_below_renames(const WorkMap& map, std::vector<fs::path>& ready) {
  std::set<fs::path> old_names;
  std::set<fs::path> moved;  // old and new names
  for (const auto& [key, item] : map) {
    if (item.change.kind != ChangeKind::kRenamed) continue;
    old_names.insert(item.change.from);
    moved.insert(item.change.from);
    moved.insert(key);
  }
  if (moved.empty()) return;

  const auto waits = [&](const fs::path& key, const Change& change) {
    // A new file at an old name would otherwise be captured into the history
    // that is about to move away.
    if (change.kind != ChangeKind::kRenamed && old_names.contains(key)) return true;
    for (fs::path folder = key.parent_path();; folder = folder.parent_path()) {
      if (moved.contains(folder)) return true;
      if (folder.empty() || folder == folder.parent_path()) return false;
    }
  };
  // Folder moves that each lie below the other's names (possible only through
  // folders made again at an old name) would wait for ever: changes are held
  // back only while some pending rename can go ahead.
  const bool some_rename_free = std::any_of(map.begin(), map.end(), [&](const auto& entry) {
    return entry.second.change.kind == ChangeKind::kRenamed &&
           !waits(entry.first, entry.second.change);
  });
  if (!some_rename_free) return;
  std::erase_if(ready, [&](const fs::path& key) {
    const auto it = map.find(key);
    return it != map.end() && waits(key, it->second.change);
  });
}

std::vector<Change> take_ready_items(std::vector<fs::path> keys, WorkMap& map) {
  std::vector<Change> out;
  out.reserve(keys.size());
  for (const auto& key : keys) {
    auto node = map.extract(key);
    if (node.empty()) continue;
    out.push_back(std::move(node.mapped().change));
  }
  return out;
}

uint8_t record_failed_attempt(AttemptCounters& counters, const fs::path& key) {
  uint8_t& count = counters[key];
  count = saturating_increment(count);
  return count;
}

void clear_attempts(AttemptCounters& counters, const fs::path& key) { counters.erase(key); }

}  // namespace tidewell::engine
