// The work map: for every changed path, the one change still to be recorded,
// until the path has settled (quiet for the quiet period, then the same size and
// last-write time over consecutive looks). Only the worker thread touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "change.h"
#include "engine_clock.h"
#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/platform/file.h"

namespace tidewell::engine {

namespace fs = std::filesystem;

struct Observation {
  uint64_t size = 0;
  UtcTime modified;
  friend bool operator==(const Observation&, const Observation&) = default;
};

struct WorkItem {
  Change change;
  // Absent until the settle test has looked, and again after every merge.
  std::optional<Observation> observation;
  // The quiet period counts from here.
  EngineInstant stamp{};
  // Consecutive equal looks; saturates at 255.
  uint8_t stable_count = 0;
};

// Keyed by the change's key path. std::filesystem::path orders component by
// component, each compared as bytes (case-sensitively), which is the order
// the settle test and the processing pass handle paths in.
using WorkMap = std::map<fs::path, WorkItem>;

// Failed attempts per key path; saturates at 255.
using AttemptCounters = std::map<fs::path, uint8_t>;

// Reads a path's metadata; the settle test's look follows links.
using MetadataReader = std::function<Result<platform::FileMetadata>(const fs::path&)>;

// Folds a new change into the pending one of its key path, following the
// merge table (a creation or a rename then modifications stays what it was, a
// creation then a removal becomes a removal, otherwise the newer change wins).
// A rename first drops the entry of its old name; when that entry is itself a
// pending rename, the two become one move from the first name to the last. The
// item's observation and count restart.
void merge_work_item(WorkMap& map, Change change, EngineInstant stamp);

// The settle test: examines every item whose quiet period has run at `now`,
// looking at each path at most once, and returns the ready keys in key order.
// A removal is ready at once; a path found missing becomes a removal and is
// ready; a path whose look fails otherwise stays as it is.
std::vector<fs::path> find_ready_keys(WorkMap& map, EngineInstant now,
                                      std::chrono::nanoseconds quiet_period,
                                      uint8_t stable_observations, const MetadataReader& look);

// Drops from the ready keys those that must wait for a pending rename: a path
// below its old or new name, and a change other than a rename at its old name.
// Only a folder has paths below it: until its move is recorded (its tracked
// files moved along in the store), a change below either name would be judged
// against the wrong place, a file moved with the folder looking deleted at its
// old path, or new at its new one. Nothing is held back when every pending
// rename waits itself, so renames that wait on each other cannot stall.
void hold_back_below_renames(const WorkMap& map, std::vector<fs::path>& ready);

// Removes the entries of the keys, in order, and returns their changes.
std::vector<Change> take_ready_items(std::vector<fs::path> keys, WorkMap& map);

// Counts one more failure of the key (saturating) and returns the new count.
uint8_t record_failed_attempt(AttemptCounters& counters, const fs::path& key);
void clear_attempts(AttemptCounters& counters, const fs::path& key);

}  // namespace tidewell::engine
