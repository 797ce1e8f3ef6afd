/*
 * Follows a file change through the map of pending work. Changes are merged under their path with
 * a time stamp, and a later pass returns the keys that have been quiet long enough and looked the
 * same often enough. Keys that must wait for a pending rename are then held back, and the rest are
 * taken out of the map as changes to carry out. Times are passed in as plain values, so no test
 * sleeps. File looks go either to real files or to a table of prepared answers. Retry counters and
 * the clock arithmetic are checked at the end.
 */
#include "work_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "file_support.h"
#include "work_map_entries.h"
#include "worker_state.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using testing_support::TempFolder;
using testing_support::write_file;

using testing_support::Entries;
using testing_support::entries_of;

// Makes the pending half of a table row, with "/r/p" as its key for all four kinds. The rename
// comes from "/r/o", unlike the incoming rename from "/r/n", so a row can tell whose old name
// survived.
Change with_kind(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kCreated:
      return Change::created("/r/p");
    case ChangeKind::kModified:
      return Change::modified("/r/p");
    case ChangeKind::kRemoved:
      return Change::removed("/r/p");
    case ChangeKind::kRenamed:
      break;
  }
  return Change::renamed("/r/o", "/r/p");
}

// Covers all sixteen pairs of a pending and an incoming kind. The later kind does not simply win:
// created then modified stays created, since the file is still new, while removed then modified
// becomes modified.
TEST(MergeWorkItemTest, EveryRowOfTheMergeTable) {
  using K = ChangeKind;
  const Change incoming_rename = Change::renamed("/r/n", "/r/p");
  const struct {
    K pending;
    Change incoming;
    Entries expected;
  } cases[] = {
      {K::kCreated, Change::created("/r/p"), {{"/r/p", Change::created("/r/p")}}},
      {K::kCreated, Change::modified("/r/p"), {{"/r/p", Change::created("/r/p")}}},
      {K::kCreated, Change::removed("/r/p"), {{"/r/p", Change::removed("/r/p")}}},
      {K::kCreated, incoming_rename, {{"/r/p", incoming_rename}}},
      {K::kModified, Change::created("/r/p"), {{"/r/p", Change::created("/r/p")}}},
      {K::kModified, Change::modified("/r/p"), {{"/r/p", Change::modified("/r/p")}}},
      {K::kModified, Change::removed("/r/p"), {{"/r/p", Change::removed("/r/p")}}},
      {K::kModified, incoming_rename, {{"/r/p", incoming_rename}}},
      {K::kRemoved, Change::created("/r/p"), {{"/r/p", Change::created("/r/p")}}},
      {K::kRemoved, Change::modified("/r/p"), {{"/r/p", Change::modified("/r/p")}}},
      {K::kRemoved, Change::removed("/r/p"), {{"/r/p", Change::removed("/r/p")}}},
      {K::kRemoved, incoming_rename, {{"/r/p", incoming_rename}}},
      // The moved file written again: the move stays, and records the content.
      {K::kRenamed, Change::created("/r/p"), {{"/r/p", Change::renamed("/r/o", "/r/p")}}},
      {K::kRenamed, Change::modified("/r/p"), {{"/r/p", Change::renamed("/r/o", "/r/p")}}},
      // A replaced rename loses its old name; the old name keeps a removal of
      // its own so that its history does not stay live after the file is gone.
      {K::kRenamed,
       Change::removed("/r/p"),
       {{"/r/o", Change::removed("/r/o")}, {"/r/p", Change::removed("/r/p")}}},
      {K::kRenamed,
       incoming_rename,
       {{"/r/o", Change::removed("/r/o")}, {"/r/p", incoming_rename}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(change_kind_name(c.pending)) + " then " +
                 change_kind_name(c.incoming.kind));
    WorkMap map;
    merge_work_item(map, with_kind(c.pending), 10ms);
    // Gives the entry a look and a count first, so that the checks after the merge can tell a
    // reset from values that were empty all along.
    map.at("/r/p").observation = Observation{5, {}};
    map.at("/r/p").stable_count = 2;
    merge_work_item(map, c.incoming, 20ms);
    EXPECT_EQ(entries_of(map), c.expected);
    const WorkItem& item = map.at("/r/p");
    // Each merge discards earlier looks and takes the new stamp, even where the kind stays as it
    // was. Otherwise looks at the old content would count towards the new content being settled.
    EXPECT_FALSE(item.observation.has_value());
    EXPECT_EQ(item.stable_count, 0);
    EXPECT_EQ(item.stamp, 20ms);
  }
}

// The modification of "/r/a" leaves no entry behind. The single entry sits under the new name and
// waits from the rename's time, 100ms, not from the earlier change.
TEST(MergeWorkItemTest, RenameTakesOverThePendingEntryOfItsOldName) {
  WorkMap map;
  merge_work_item(map, Change::modified("/r/a"), 0ms);
  merge_work_item(map, Change::renamed("/r/a", "/r/b"), 100ms);
  EXPECT_EQ(entries_of(map), (Entries{{"/r/b", Change::renamed("/r/a", "/r/b")}}));
  EXPECT_EQ(map.at("/r/b").stamp, 100ms);
}

TEST(MergeWorkItemTest, ARenameOfAPendingRenameBecomesOneMoveFromTheFirstName) {
  const struct {
    const char* story;
    Change second;
    Entries expected;
  } cases[] = {
      {"x to a, then a to b",
       Change::renamed("/r/a", "/r/b"),
       {{"/r/b", Change::renamed("/r/x", "/r/b")}}},
      // Moved back where it started: nothing moved, the file is looked at.
      {"x to a, then a back to x",
       Change::renamed("/r/a", "/r/x"),
       {{"/r/x", Change::modified("/r/x")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    WorkMap map;
    merge_work_item(map, Change::renamed("/r/x", "/r/a"), 0ms);
    merge_work_item(map, c.second, 10ms);
    EXPECT_EQ(entries_of(map), c.expected);
    // The joined move takes the second rename's stamp, so its quiet period starts again at 10ms.
    for (const auto& [key, item] : map) EXPECT_EQ(item.stamp, 10ms);
  }
}

// Both renames have the same old name, so nothing was replaced. A removal of "/r/a" here would
// queue a second entry for a single move.
TEST(MergeWorkItemTest, RepeatedRenameOfTheSameMoveNeedsNoRemoval) {
  WorkMap map;
  merge_work_item(map, Change::renamed("/r/a", "/r/b"), 0ms);
  merge_work_item(map, Change::renamed("/r/a", "/r/b"), 5ms);
  EXPECT_EQ(entries_of(map), (Entries{{"/r/b", Change::renamed("/r/a", "/r/b")}}));
}

// The file created at "/r/a" is separate from the one that moved away, so both entries stand.
// Writing to "/r/b" afterwards must neither drop the rename nor touch the new file's entry.
TEST(MergeWorkItemTest, OldNameWithItsOwnEntryKeepsIt) {
  WorkMap map;
  merge_work_item(map, Change::renamed("/r/a", "/r/b"), 0ms);
  merge_work_item(map, Change::created("/r/a"), 5ms);  // a new file under the old name
  merge_work_item(map, Change::modified("/r/b"), 10ms);
  EXPECT_EQ(entries_of(map), (Entries{{"/r/a", Change::created("/r/a")},
                                      {"/r/b", Change::renamed("/r/a", "/r/b")}}));
}

// Each step joins the move already pending: after the second it is "/r/s" to "/r/s3", after the
// third "/r/s" to "/r/s4". The names in between leave no entries.
TEST(MergeWorkItemTest, ThreeQuickRenamesAreOneMove) {
  WorkMap map;
  merge_work_item(map, Change::renamed("/r/s", "/r/s2"), 0ms);
  merge_work_item(map, Change::renamed("/r/s2", "/r/s3"), 1ms);
  merge_work_item(map, Change::renamed("/r/s3", "/r/s4"), 2ms);
  EXPECT_EQ(entries_of(map), (Entries{{"/r/s4", Change::renamed("/r/s", "/r/s4")}}));
  EXPECT_EQ(map.at("/r/s4").stamp, 2ms);
}

// With "/r/d" moving to "/r/d2", "/r/d/f" and "/r/d2/sub/g" are dropped from the ready list, while
// "/r/d3" and "/r/dd/f" stay because only whole path components count. Renames that lie at or
// below each other's old names must all go on, since waiting for one another would hold them up
// for good.
TEST(HoldBackBelowRenamesTest, ChangesBelowAPendingFolderMoveWaitForIt) {
  const struct {
    const char* story;
    Entries pending;
    std::vector<fs::path> ready;
    std::vector<fs::path> kept;
  } cases[] = {
      {"no rename pending",
       {{"/r/d/f", Change::modified("/r/d/f")}, {"/r/e", Change::removed("/r/e")}},
       {"/r/d/f", "/r/e"},
       {"/r/d/f", "/r/e"}},
      {"below the new and the old name; the move itself and its neighbours go",
       {{"/r/d/f", Change::removed("/r/d/f")},
        {"/r/d2", Change::renamed("/r/d", "/r/d2")},
        {"/r/d2/sub/g", Change::modified("/r/d2/sub/g")},
        {"/r/d3", Change::modified("/r/d3")},
        {"/r/dd/f", Change::modified("/r/dd/f")}},
       {"/r/d/f", "/r/d2", "/r/d2/sub/g", "/r/d3", "/r/dd/f"},
       {"/r/d2", "/r/d3", "/r/dd/f"}},
      {"a new file at the old name waits; a rename from elsewhere onto it does not",
       {{"/r/a", Change::created("/r/a")}, {"/r/b", Change::renamed("/r/a", "/r/b")}},
       {"/r/a", "/r/b"},
       {"/r/b"}},
      {"two renames onto each other's old names go on",
       {{"/r/a", Change::renamed("/r/b", "/r/a")}, {"/r/b", Change::renamed("/r/a", "/r/b")}},
       {"/r/a", "/r/b"},
       {"/r/a", "/r/b"}},
      {"folder moves below each other's old names stall nothing",
       {{"/r/a/z", Change::renamed("/r/b", "/r/a/z")},
        {"/r/b/y", Change::renamed("/r/a", "/r/b/y")},
        {"/r/b/y/f", Change::modified("/r/b/y/f")}},
       {"/r/a/z", "/r/b/y", "/r/b/y/f"},
       {"/r/a/z", "/r/b/y", "/r/b/y/f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    WorkMap map;
    // Entries are put in directly because merging would change the cases. A rename of "/r/b" to
    // "/r/a" followed by one back would merge into a plain modification instead of two crossing
    // renames.
    for (const auto& [key, change] : c.pending) map.emplace(key, WorkItem{change, {}, 0ms, 0});
    std::vector<fs::path> ready = c.ready;
    hold_back_below_renames(map, ready);
    EXPECT_EQ(ready, c.kept);
  }
}

// Path comparison puts a folder's contents directly after the folder, before a sibling such as
// "a-b". Letter case counts as well, so "B" comes before "a".
TEST(MergeWorkItemTest, KeysAreOrderedComponentByComponent) {
  WorkMap map;
  merge_work_item(map, Change::modified("/r/a-b"), 0ms);
  merge_work_item(map, Change::modified("/r/a/b"), 0ms);
  merge_work_item(map, Change::modified("/r/B"), 0ms);
  std::vector<fs::path> keys;
  for (const auto& [key, item] : map) keys.push_back(key);
  // As whole strings "/r/a-b" would sort before "/r/a/b".
  EXPECT_EQ(keys, (std::vector<fs::path>{"/r/B", "/r/a/b", "/r/a-b"}));
}

// A look that counts its calls and answers from a table.
struct FakeLook {
  std::map<fs::path, Result<platform::FileMetadata>> answers;
  int calls = 0;
  // The returned function keeps a pointer to this object, which must outlive it and stay in place.
  // In return, a test can change the answers between two passes and the next look sees them.
  MetadataReader reader() {
    return [this](const fs::path& p) -> Result<platform::FileMetadata> {
      ++calls;
      auto it = answers.find(p);
      // A path without an answer behaves like a missing file, and the look still counts as a call.
      if (it == answers.end()) return fail(Error::io(ENOENT));
      return it->second;
    };
  }
};

// Sets the type, the size and the modification time. The last two are what an observation is
// compared on, so file_of(1, 1) gives a look of one byte at 1ns.
platform::FileMetadata file_of(uint64_t size, int64_t mtime_ns) {
  platform::FileMetadata m;
  m.type = platform::FileType::kRegular;
  m.size = size;
  m.modified = UtcTime(std::chrono::nanoseconds(mtime_ns));
  return m;
}

class SettleTest : public ::testing::Test {
 protected:
  // Runs one settling pass over the map with real file looks and the default quiet period. Two
  // equal looks are asked for unless a test says otherwise.
  std::vector<fs::path> pass(EngineInstant now, uint8_t stable = 2) {
    return find_ready_keys(map_, now, kDefaultQuietPeriod, stable, &platform::stat_path);
  }
  TempFolder tmp_;
  WorkMap map_;
};

// The quiet period is 750ms, so the passes up to 749ms do not look at the file. The pass at 800ms
// makes the first look and the one at 900ms the second, equal look, which makes the key ready.
TEST_F(SettleTest, PassesEvery100msFromAChangeAtZero) {
  const fs::path file = tmp_ / "f.txt";
  write_file(file, "hello");
  merge_work_item(map_, Change::created(file), 0ms);

  for (auto now : {0ms, 100ms, 700ms, 749ms}) {
    SCOPED_TRACE(now.count());
    EXPECT_TRUE(pass(now).empty());
    EXPECT_FALSE(map_.at(file).observation.has_value());  // not even looked at
  }
  EXPECT_TRUE(pass(800ms).empty());
  EXPECT_EQ(map_.at(file).stable_count, 1);
  const auto ready = pass(900ms);
  EXPECT_EQ(ready, std::vector<fs::path>{file});
  // Finding a key ready leaves its entry in the map. Only taking it removes the entry and hands
  // over the change.
  EXPECT_EQ(take_ready_items(ready, map_), std::vector<Change>{Change::created(file)});
  EXPECT_TRUE(map_.empty());
}

// One nanosecond short of 750ms the entry is left alone. At exactly 750ms it gets its first look,
// which counts as one.
TEST_F(SettleTest, QuietPeriodBoundaryIsInclusive) {
  const fs::path file = tmp_ / "f.txt";
  write_file(file, "x");
  merge_work_item(map_, Change::modified(file), 1s);
  EXPECT_TRUE(pass(1s + 750ms - 1ns).empty());
  EXPECT_FALSE(map_.at(file).observation.has_value());
  EXPECT_TRUE(pass(1s + 750ms).empty());
  EXPECT_EQ(map_.at(file).stable_count, 1);
}

TEST_F(SettleTest, AChangingSizeRestartsTheCount) {
  const fs::path file = tmp_ / "growing.log";
  write_file(file, "a");
  merge_work_item(map_, Change::modified(file), 0ms);
  EXPECT_TRUE(pass(800ms).empty());
  EXPECT_EQ(map_.at(file).stable_count, 1);

  write_file(file, "a longer line");
  EXPECT_TRUE(pass(900ms).empty());
  // The look that differs replaces the stored one and counts as the first of a new series, so the
  // count is 1 and not 0. One more equal look is then enough.
  EXPECT_EQ(map_.at(file).stable_count, 1);
  EXPECT_EQ(map_.at(file).observation->size, 13u);

  EXPECT_EQ(pass(1000ms), std::vector<fs::path>{file});
  EXPECT_EQ(map_.at(file).stable_count, 2);
}

// The event at 850ms throws away the look made at 800ms. At 900ms the entry is only 50ms old, at
// 1600ms exactly 750ms, so the two looks fall at 1600ms and 1700ms.
TEST_F(SettleTest, ANewEventRestartsTheQuietPeriod) {
  const fs::path file = tmp_ / "f.txt";
  write_file(file, "x");
  merge_work_item(map_, Change::modified(file), 0ms);
  EXPECT_TRUE(pass(800ms).empty());
  merge_work_item(map_, Change::modified(file), 850ms);
  EXPECT_TRUE(pass(900ms).empty());
  EXPECT_FALSE(map_.at(file).observation.has_value());
  EXPECT_TRUE(pass(1600ms).empty());
  EXPECT_EQ(pass(1700ms), std::vector<fs::path>{file});
}

// The first look already brings the count to 1, which satisfies a demand for one look and for none
// alike.
TEST_F(SettleTest, OneOrNoStableLookMakesTheFirstLookReady) {
  const fs::path file = tmp_ / "f.txt";
  write_file(file, "x");
  for (uint8_t stable : {0, 1}) {
    map_.clear();
    merge_work_item(map_, Change::modified(file), 0ms);
    EXPECT_EQ(pass(750ms, stable), std::vector<fs::path>{file});
  }
}

// A missing path is ready on its first look, with no second one to confirm it. A path whose parent
// is a plain file counts as missing as well.
TEST_F(SettleTest, MissingPathsBecomeRemovalsAndAreReady) {
  const fs::path gone = tmp_ / "gone.txt";
  const fs::path under_file = tmp_ / "plain" / "child.txt";
  write_file(tmp_ / "plain", "a file where a folder was");
  merge_work_item(map_, Change::modified(gone), 0ms);
  merge_work_item(map_, Change::renamed(tmp_ / "old.txt", tmp_ / "new.txt"), 0ms);
  merge_work_item(map_, Change::created(under_file), 0ms);

  const auto ready = pass(750ms);
  EXPECT_EQ(ready, (std::vector<fs::path>{gone, tmp_ / "new.txt", under_file}));
  // The renamed entry keeps its key but now removes the old name.
  EXPECT_EQ(map_.at(tmp_ / "new.txt").change, Change::removed(tmp_ / "old.txt"));
  // The changes come out in the order of the keys, not of the paths they name: the removal of
  // "old.txt" stands where "new.txt" sorts.
  EXPECT_EQ(take_ready_items(ready, map_),
            (std::vector<Change>{Change::removed(gone), Change::removed(tmp_ / "old.txt"),
                                 Change::removed(under_file)}));
}

// A removal still waits out the quiet period, so that a file put back soon can replace it, but
// after that it is ready without touching the file system.
TEST(SettleFakeLookTest, RemovalsNeedNoLook) {
  WorkMap map;
  FakeLook look;
  merge_work_item(map, Change::removed("/r/x"), 0ms);
  EXPECT_TRUE(find_ready_keys(map, 749ms, kDefaultQuietPeriod, 2, look.reader()).empty());
  EXPECT_EQ(find_ready_keys(map, 750ms, kDefaultQuietPeriod, 2, look.reader()),
            std::vector<fs::path>{"/r/x"});
  EXPECT_EQ(look.calls, 0);
}

// A refused look says nothing about whether the file exists, so it must not turn into a removal as
// a missing path does. The earlier look and its count are kept, and later passes try again.
TEST(SettleFakeLookTest, AnAccessErrorLeavesTheItemPendingUnchanged) {
  WorkMap map;
  FakeLook look;
  look.answers.emplace("/r/x", file_of(1, 1));
  merge_work_item(map, Change::modified("/r/x"), 0ms);
  EXPECT_TRUE(find_ready_keys(map, 800ms, kDefaultQuietPeriod, 2, look.reader()).empty());
  look.answers.insert_or_assign("/r/x", fail(Error::io(EACCES)));
  for (auto now : {900ms, 1000ms, 5000ms}) {
    EXPECT_TRUE(find_ready_keys(map, now, kDefaultQuietPeriod, 2, look.reader()).empty());
    EXPECT_EQ(map.at("/r/x").stable_count, 1);
    EXPECT_EQ(map.at("/r/x").observation, (Observation{1, UtcTime(1ns)}));
    EXPECT_EQ(map.at("/r/x").change, Change::modified("/r/x"));
  }
  // One look that succeeded and three that were refused: a failed look does not stop the next pass
  // from trying.
  EXPECT_EQ(look.calls, 4);
}

TEST(SettleFakeLookTest, EqualLooksSaturateAt255) {
  WorkMap map;
  FakeLook look;
  look.answers.emplace("/r/x", file_of(1, 1));
  merge_work_item(map, Change::modified("/r/x"), 0ms);
  // Stores a look for the later ones to equal. Without it, the next pass would start a new series
  // at 1 whatever count had been set by hand.
  find_ready_keys(map, 1s, kDefaultQuietPeriod, 255, look.reader());
  map.at("/r/x").stable_count = 254;
  EXPECT_EQ(find_ready_keys(map, 2s, kDefaultQuietPeriod, 255, look.reader()).size(), 1u);
  // The count has to stay at 255. Wrapping round to 0 would make a settled file unready again.
  EXPECT_EQ(find_ready_keys(map, 3s, kDefaultQuietPeriod, 255, look.reader()).size(), 1u);
  EXPECT_EQ(map.at("/r/x").stable_count, 255);
}

TEST(SettleFakeLookTest, AStampInTheFutureWaitsForItsOwnQuietPeriod) {
  WorkMap map;
  FakeLook look;
  look.answers.emplace("/r/x", file_of(1, 1));
  merge_work_item(map, Change::modified("/r/x"), 1s);
  for (auto now : {0ms, 999ms, 1749ms}) {
    EXPECT_TRUE(find_ready_keys(map, now, kDefaultQuietPeriod, 1, look.reader()).empty());
  }
  EXPECT_EQ(look.calls, 0);
  // With no quiet period a stamp later than now is still not examined.
  EXPECT_TRUE(find_ready_keys(map, 999ms, 0ms, 1, look.reader()).empty());
  EXPECT_EQ(look.calls, 0);
  EXPECT_EQ(find_ready_keys(map, 1750ms, kDefaultQuietPeriod, 1, look.reader()).size(), 1u);
  // An instant past the end of the clock saturates instead of wrapping.
  merge_work_item(map, Change::modified("/r/y"), add_saturating(EngineInstant::max(), 1s));
  EXPECT_EQ(map.at("/r/y").stamp, EngineInstant::max());
}

// This form takes the map, the quiet period, the number of looks and the reader from the state.
// Being ready at 100ms after a single look shows that the state's values are used, as the default
// period would still be running.
TEST(SettleFakeLookTest, WorkerStateUsesItsOptionsAndLook) {
  FakeLook look;
  look.answers.emplace("/r/x", file_of(1, 1));
  WorkerState state;
  state.look = look.reader();
  state.quiet_period = 100ms;
  state.stable_observations = 1;
  merge_work_item(state.work_map, Change::modified("/r/x"), 0ms);
  EXPECT_EQ(find_ready_keys(state, 100ms), std::vector<fs::path>{"/r/x"});
}

// "/r/zz" has no entry and is passed over without an error or an empty change. "/r/b" was not
// asked for and stays pending.
TEST(TakeReadyItemsTest, TakesInKeyOrderAndSkipsMissingKeys) {
  WorkMap map;
  merge_work_item(map, Change::modified("/r/a"), 0ms);
  merge_work_item(map, Change::removed("/r/b"), 0ms);
  merge_work_item(map, Change::created("/r/c"), 0ms);
  const auto taken = take_ready_items({"/r/a", "/r/zz", "/r/c"}, map);
  EXPECT_EQ(taken, (std::vector<Change>{Change::modified("/r/a"), Change::created("/r/c")}));
  EXPECT_EQ(entries_of(map), (Entries{{"/r/b", Change::removed("/r/b")}}));
}

// A path without a counter starts at 1 on its first failure, and the count stops at 255 instead of
// wrapping. Clearing erases the entry rather than setting it to zero, so finished paths do not
// pile up.
TEST(AttemptCountersTest, CountSaturatesAndClears) {
  AttemptCounters counters;
  EXPECT_EQ(record_failed_attempt(counters, "/r/a"), 1);
  EXPECT_EQ(record_failed_attempt(counters, "/r/a"), 2);
  counters["/r/a"] = 254;
  EXPECT_EQ(record_failed_attempt(counters, "/r/a"), 255);
  EXPECT_EQ(record_failed_attempt(counters, "/r/a"), 255);
  clear_attempts(counters, "/r/a");
  EXPECT_TRUE(counters.empty());
}

// Sums stop at either end of the clock. An age is now minus the stamp, with now given first: a
// stamp later than now gives zero, and a difference too large to hold gives the longest duration.
TEST(EngineClockTest, SaturatingArithmetic) {
  EXPECT_EQ(add_saturating(1s, 500ms), 1500ms);
  EXPECT_EQ(add_saturating(EngineInstant::max() - 1ns, 2ns), EngineInstant::max());
  EXPECT_EQ(add_saturating(EngineInstant::min() + 1ns, -2ns), EngineInstant::min());
  EXPECT_EQ(age_at(1s, 2s), 0ns);
  EXPECT_EQ(age_at(2s, 1500ms), 500ms);
  EXPECT_EQ(age_at(EngineInstant::max(), EngineInstant::min()), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace tidewell::engine
