/*
 * Drives the store of half-finished renames through explicit instants, so no test has to sleep. An
 * old name enters with a stamp and an optional id, then leaves either joined to a new name as a
 * rename or, once its wait is over, as a removal. Each test starts from its own empty store, and
 * where a test ends by checking that the store is empty, it shows that no half was left behind or
 * reported twice.
 */
#include "pending_renames.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;

using Changes = std::vector<Change>;

// The limit itself still pairs: a half stamped 1s meets its new name at 1.5s, but at 1.501s it
// comes too late.
TEST(PairRenameToTest, UntrackedHalvesPairWithinTheWindowInclusive) {
  const struct {
    std::chrono::milliseconds gap;
    bool pairs;
  } cases[] = {{0ms, true}, {200ms, true}, {500ms, true}, {501ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap.count());
    PendingRenames pending;
    add_rename_from(pending, "/r/old", std::nullopt, 1s);
    const auto pair = pair_rename_to(pending, "/r/new", std::nullopt, 1s + c.gap);
    if (c.pairs) {
      EXPECT_EQ(pair, Change::renamed("/r/old", "/r/new"));
      EXPECT_TRUE(pending.empty());
    } else {
      EXPECT_FALSE(pair.has_value());
      // The unpaired half is not lost: it still expires into a removal.
      EXPECT_EQ(take_settled_changes(pending, 1s + c.gap, false),
                Changes{Change::removed("/r/old")});
    }
  }
}

// An id without a match returns nothing and leaves both waiting halves in place. It does not fall
// back to the untracked half, which only a new name without an id can take.
TEST(PairRenameToTest, TrackedHalvesPairOnlyByTheirId) {
  PendingRenames pending;
  add_rename_from(pending, "/r/untracked", std::nullopt, 0ms);
  add_rename_from(pending, "/r/seven", 7, 0ms);
  EXPECT_FALSE(pair_rename_to(pending, "/r/x", 9, 10ms).has_value());  // no half under 9
  EXPECT_EQ(pair_rename_to(pending, "/r/y", 7, 10ms), Change::renamed("/r/seven", "/r/y"));
  EXPECT_EQ(pair_rename_to(pending, "/r/z", std::nullopt, 10ms),
            Change::renamed("/r/untracked", "/r/z"));
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(pair_rename_to(pending, "/r/w", std::nullopt, 10ms).has_value());
}

TEST(PairRenameToTest, UntrackedHalvesPairInArrivalOrder) {
  PendingRenames pending;
  add_rename_from(pending, "/r/a", std::nullopt, 0ms);
  add_rename_from(pending, "/r/b", std::nullopt, 10ms);
  EXPECT_EQ(pair_rename_to(pending, "/r/a2", std::nullopt, 20ms), Change::renamed("/r/a", "/r/a2"));
  EXPECT_EQ(pair_rename_to(pending, "/r/b2", std::nullopt, 30ms), Change::renamed("/r/b", "/r/b2"));
}

// The half stamped 0ms is 500ms old at the first check and stays, then 501ms old at the second and
// is removed.
TEST(PairRenameToTest, ASecondHalfWithTheSameIdDisplacesTheFirst) {
  PendingRenames pending;
  add_rename_from(pending, "/r/first", 4, 0ms);
  add_rename_from(pending, "/r/second", 4, 100ms);
  ASSERT_EQ(pending.displaced_halves.size(), 1u);
  EXPECT_EQ(pair_rename_to(pending, "/r/target", 4, 200ms),
            Change::renamed("/r/second", "/r/target"));
  // The displaced half never pairs, and expires after the window.
  EXPECT_TRUE(take_settled_changes(pending, 500ms, false).empty());
  EXPECT_EQ(take_settled_changes(pending, 501ms, false), Changes{Change::removed("/r/first")});
  EXPECT_TRUE(pending.empty());
}

// At 750ms, t1 and a are 750ms old and leave, while t2 (350ms) and b (450ms) stay. At 801ms b
// reaches 501ms and frees c behind it, and t2 follows at 901ms.
TEST(TakeSettledChangesTest, ExpiryStopsAtTheFirstYoungHalf) {
  PendingRenames pending;
  add_rename_from(pending, "/r/a", std::nullopt, 0ms);
  add_rename_from(pending, "/r/b", std::nullopt, 300ms);
  add_rename_from(pending, "/r/c", std::nullopt, 100ms);  // out of stamp order: waits behind b
  add_rename_from(pending, "/r/t1", 1, 0ms);
  add_rename_from(pending, "/r/t2", 2, 400ms);
  EXPECT_EQ(take_settled_changes(pending, 750ms, false),
            (Changes{Change::removed("/r/t1"), Change::removed("/r/a")}));
  EXPECT_EQ(pending.untracked_halves.size(), 2u);  // c is old enough but waits behind b
  EXPECT_EQ(take_settled_changes(pending, 801ms, false),
            (Changes{Change::removed("/r/b"), Change::removed("/r/c")}));
  EXPECT_EQ(take_settled_changes(pending, 901ms, false), Changes{Change::removed("/r/t2")});
  EXPECT_TRUE(pending.empty());
}

// A stamp ahead of the clock counts as age zero, so the half neither expires nor misses its
// partner.
TEST(TakeSettledChangesTest, AHalfStampedAfterNowHasNoAge) {
  PendingRenames pending;
  add_rename_from(pending, "/r/a", std::nullopt, 2s);
  EXPECT_TRUE(take_settled_changes(pending, 0ms, false).empty());
  EXPECT_EQ(pair_rename_to(pending, "/r/b", std::nullopt, 0ms), Change::renamed("/r/a", "/r/b"));
}

// Forcing ignores age, since every half here is 0ms old. Halves with ids come out as 1, 3, 7, each
// id giving its latest name; then the untracked ones by arrival, then the displaced ones in the
// order they were displaced.
TEST(TakeSettledChangesTest, ForcedFlushTakesEveryHalfTrackerMapFirstInIdOrder) {
  PendingRenames pending;
  add_rename_from(pending, "/r/u1", std::nullopt, 10ms);
  add_rename_from(pending, "/r/id7", 7, 10ms);
  add_rename_from(pending, "/r/d3-first", 3, 10ms);
  add_rename_from(pending, "/r/id3", 3, 10ms);
  add_rename_from(pending, "/r/u2", std::nullopt, 10ms);
  add_rename_from(pending, "/r/d7-second", 7, 10ms);  // displaces /r/id7
  add_rename_from(pending, "/r/id1", 1, 10ms);
  EXPECT_EQ(
      take_settled_changes(pending, 10ms, true),
      (Changes{Change::removed("/r/id1"), Change::removed("/r/id3"),
               Change::removed("/r/d7-second"), Change::removed("/r/u1"), Change::removed("/r/u2"),
               Change::removed("/r/d3-first"), Change::removed("/r/id7")}));
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace tidewell::engine
