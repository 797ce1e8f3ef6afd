/*
 * Checks the four calls that shrink history: deleting named versions, collecting chunks that no
 * version refers to, applying retention at a given time, and pruning until a byte target is met.
 * Tests build files, versions and chunks through the inherited fixture, run a call on the store,
 * then compare the rows left in the database with the object files left on disk. Deleting versions
 * by id removes rows only; their space comes back when a collection follows, which retention and
 * pruning do themselves. Pins live in a table on the store and shield a version for as long as
 * they are held.
 */
#include "tidewell/storage/prune.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "connection.h"
#include "history_fixture.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/stats.h"

namespace tidewell::storage::testing {
namespace {

using Ids = std::set<std::string>;

// Clears the file-operation hook when the test ends, whatever happens.
struct HookGuard {
  // The hook is set through a free function and is not owned by this object. The destructor
  // installs nullptr, not the hook that was there before, so a nested guard would also end the
  // outer one's hook.
  explicit HookGuard(platform::FileOpHook hook) { platform::set_file_op_hook(std::move(hook)); }
  ~HookGuard() { platform::set_file_op_hook(nullptr); }
};

// The helpers below turn a failed result into a test failure and return 0, so a test that expects
// 0 cannot pass because of an error. Tests that expect an error call the storage functions
// directly instead.
class PruneTest : public HistoryTest {
 protected:
  uint64_t used() {
    auto bytes = store_used_bytes(*store_);
    EXPECT_TRUE(bytes) << bytes.error().chain();
    return bytes ? *bytes : 0;
  }

  uint64_t remove(std::vector<std::string> ids) {
    std::vector<Uuid> uuids;
    // The parse result is dereferenced unchecked, so ids passed here must be well formed. An id
    // that is valid but names no row is fine.
    for (const auto& id : ids) uuids.push_back(*Uuid::parse(id));
    auto deleted = delete_versions(*store_, uuids);
    EXPECT_TRUE(deleted) << deleted.error().chain();
    return deleted ? *deleted : 0;
  }

  uint64_t collect() {
    auto collected = collect_orphan_chunks(*store_);
    EXPECT_TRUE(collected) << collected.error().chain();
    return collected ? *collected : 0;
  }

  uint64_t prune(uint64_t target) {
    auto pruned = prune_for_space(*store_, target);
    EXPECT_TRUE(pruned) << pruned.error().chain();
    return pruned ? *pruned : 0;
  }

  // Looks at the disk only. The row is checked separately through chunk_hashes(), because a row
  // and its object can disagree after a failed collection.
  bool has_object(const ChunkRef& chunk) { return fs::exists(object_path(*store_, chunk.hash)); }

  // Hours before the fixed now of these tests.
  static UtcTime hours_ago(double hours) {
    // The count goes through a double so fractions of an hour work, then is cast to whole
    // nanoseconds. hours_ago(3) is 11:30 on the fixed day, and a larger argument means an older
    // version.
    return now() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double, std::ratio<3600>>(hours));
  }
  static UtcTime now() { return at("2026-03-10T14:30:00+00:00"); }
};

TEST_F(PruneTest, DeletingNothingTakesNoLock) {
  // Declared outside the block that holds the locks: the future of std::async waits in its
  // destructor, so inside the block a blocked call would hang the test instead of failing it.
  std::future<Result<uint64_t>> result;
  bool finished = false;
  {
    // Both locks are held here while the call runs on another thread, so a call that needed either
    // one could not finish within the wait.
    auto connection = store_->lock();
    std::lock_guard<std::mutex> pins(store_->pin_table().mutex);
    result = std::async(std::launch::async, [this] { return delete_versions(*store_, {}); });
    // Generous: a call that waits for a lock never finishes while they are held.
    finished = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  EXPECT_TRUE(finished);
  auto deleted = result.get();
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 0u);
}

TEST_F(PruneTest, PinnedAndUnknownVersionsAreSkipped) {
  const std::string file = add_file("a");
  const std::string v1 = add_version(file, hours_ago(3));
  const std::string v2 = add_version(file, hours_ago(2));
  const std::string v3 = add_version(file, hours_ago(1));
  pin(v1);
  // Of the three ids, v1 is pinned and the second names no row, so only v2 is deleted and counted.
  // Neither skip is an error.
  EXPECT_EQ(remove({v1, "00000000-0000-4000-8000-00000000dead", v2}), 1u);
  EXPECT_EQ(version_ids(), (Ids{v1, v3}));
  // Being skipped must not use up the pin: its count is still 1. The table is read under its own
  // mutex.
  std::lock_guard<std::mutex> pins(store_->pin_table().mutex);
  EXPECT_EQ(store_->pin_table().counts.at(*Uuid::parse(v1)), 1u);
}

TEST_F(PruneTest, AFileLeftWithoutVersionsGoesInTheSameTransaction) {
  const std::string a = add_file("a");
  const std::string b = add_file("b");
  const std::string a1 = add_version(a, hours_ago(2));
  // The fourth argument of the call's row is a deletion marker flag set by true; the marker counts
  // as a version when deleted.
  const std::string a2 = add_version(a, hours_ago(1), true);
  const std::string b1 = add_version(b, hours_ago(2));
  const std::string b2 = add_version(b, hours_ago(1));
  // The count covers versions only: a1, a2 and b1 make 3, although the row of file a goes as well.
  // File b stays because b2 still belongs to it.
  EXPECT_EQ(remove({a1, a2, b1}), 3u);
  EXPECT_EQ(logical_file_ids(), (Ids{b}));
  EXPECT_EQ(version_ids(), (Ids{b2}));
}

TEST_F(PruneTest, AFailedDeletionLeavesEverythingAndReleasesBothLocks) {
  const std::string a = add_file("a");
  const std::string b = add_file("b");
  const std::string a1 = add_version(a, hours_ago(2));
  const std::string b1 = add_version(b, hours_ago(2));
  const std::string b2 = add_version(b, hours_ago(1));
  // The trigger refuses b1 alone, and a1 comes before it in the same call. Finding a1 still there
  // afterwards shows that the whole call is undone, not just the refused row.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON versions WHEN OLD.id = '" + b1 +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto deleted = delete_versions(*store_, std::vector<Uuid>{*Uuid::parse(a1), *Uuid::parse(b1)});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::kSqlite);
  EXPECT_EQ(deleted.error().chain(), "refused (database " + database_file() + ")");
  EXPECT_EQ(version_ids(), (Ids{a1, b1, b2}));
  EXPECT_EQ(logical_file_ids(), (Ids{a, b}));
  {
    // try_to_lock reports a mutex that is still held as a failed expectation, where a plain lock
    // would block.
    std::unique_lock<std::mutex> pins(store_->pin_table().mutex, std::try_to_lock);
    EXPECT_TRUE(pins.owns_lock());
  }
  exec("DROP TRIGGER refuse");
  // Repeating the call with the trigger gone shows that the failure left nothing behind that
  // blocks a later deletion.
  EXPECT_EQ(remove({a1, b1}), 2u);
}

TEST_F(PruneTest, CollectionRemovesExactlyTheUnreferencedChunks) {
  const ChunkRef shared = add_random_chunk(1);
  const ChunkRef only_old = add_random_chunk(2);
  const ChunkRef only_new = add_random_chunk(3);
  const ChunkRef stray = add_random_chunk(4);  // an orphan from the start
  const std::string file = add_file("a");
  const std::string old_version = add_version(file, hours_ago(2), false, {shared, only_old});
  add_version(file, hours_ago(1), false, {shared, only_new});

  const uint64_t before = used();
  EXPECT_EQ(remove({old_version}), 1u);
  EXPECT_EQ(used(), before);  // deleted versions free nothing by themselves
  // There were four references, two for each version. The two of the deleted version are gone,
  // leaving shared and only_new.
  EXPECT_EQ(count("SELECT COUNT(*) FROM version_chunks"), 2);  // the cascade

  // The size is read while both chunks are still stored. only_old lost its single reference and
  // stray never had one, while shared is still held by the newer version and must not be counted.
  const uint64_t freed = compressed_len(only_old) + compressed_len(stray);
  EXPECT_EQ(collect(), 2u);
  EXPECT_EQ(used(), before - freed);
  EXPECT_EQ(chunk_hashes(), (Ids{shared.hash, only_new.hash}));
  EXPECT_TRUE(has_object(shared));
  EXPECT_TRUE(has_object(only_new));
  EXPECT_FALSE(has_object(only_old));
  EXPECT_FALSE(has_object(stray));
  EXPECT_EQ(object_files().size(), 2u);
  // A second run finds nothing, so collecting again is harmless.
  EXPECT_EQ(collect(), 0u);
}

TEST_F(PruneTest, AnOrphanWhoseObjectIsAlreadyGoneIsCollected) {
  const ChunkRef orphan = add_random_chunk(1);
  // With the object gone first, collection must treat the missing file as already removed and
  // still drop the row, otherwise the orphan would stay forever.
  fs::remove(object_path(*store_, orphan.hash));
  EXPECT_EQ(collect(), 1u);
  EXPECT_TRUE(chunk_hashes().empty());
}

TEST_F(PruneTest, AnObjectThatCannotBeRemovedFailsTheCollectionAndRestoresTheRows) {
  const std::vector<ChunkRef> orphans = {add_random_chunk(1), add_random_chunk(2),
                                         add_random_chunk(3)};
  std::vector<fs::path> removed;
  fs::path refused;
  {
    // The hook returns 0 to let an operation go ahead, or an error number to make it fail. The
    // first removal passes and is recorded, the next gets EBUSY. Paths are recorded as they come,
    // so the test does not depend on the order of collection.
    HookGuard guard([&](platform::FileOp op, const fs::path& path) {
      if (op != platform::FileOp::kRemove) return 0;
      if (removed.size() == 1) {
        refused = path;
        return EBUSY;
      }
      removed.push_back(path);
      return 0;
    });
    auto collected = collect_orphan_chunks(*store_);
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error().outermost(), "remove object " + refused.string());
    EXPECT_TRUE(collected.error().is_io(EBUSY));
  }
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(chunk_hashes().size(), 3u);  // every row of the call came back
  EXPECT_FALSE(fs::exists(removed[0]));  // a removed object stays removed
  EXPECT_TRUE(fs::exists(refused));
  // Three objects less the one removed before the refusal.
  EXPECT_EQ(object_files().size(), 2u);

  // With the hook cleared, all three rows are collected, including the one whose object went in
  // the failed run. This works only because a missing object is not an error.
  EXPECT_EQ(collect(), 3u);
  EXPECT_TRUE(chunk_hashes().empty());
  EXPECT_TRUE(object_files().empty());
}

TEST_F(PruneTest, RetentionCollectsOrphansEvenWhenItDeletesNothing) {
  const ChunkRef orphan = add_random_chunk(1);
  const std::string file = add_file("a");
  const std::string only = add_version(file, hours_ago(100), false, {add_random_chunk(2)});
  auto deleted = apply_retention(*store_, now());
  ASSERT_TRUE(deleted) << deleted.error().chain();
  // The result counts versions, not chunks, so it is 0 although the orphan is collected. The
  // 100-hour-old version stays because it is the only one of its file.
  EXPECT_EQ(*deleted, 0u);
  EXPECT_EQ(version_ids(), (Ids{only}));
  EXPECT_FALSE(has_object(orphan));
  EXPECT_EQ(chunk_hashes().size(), 1u);
}

TEST_F(PruneTest, RetentionKeepsWhatTheBucketsSayAndPinnedVersions) {
  // File a: 12:10 and 12:20 share a 30-minute bucket; 12:10 goes, with its own chunk.
  const ChunkRef common = add_random_chunk(1);
  const ChunkRef a0_only = add_random_chunk(2);
  const std::string a = add_file("a");
  const std::string a0 = add_version(a, at("2026-03-10T12:10:00+00:00"), false, {common, a0_only});
  const std::string a1 = add_version(a, at("2026-03-10T12:20:00+00:00"), false, {common});
  const std::string a2 = add_version(a, at("2026-03-10T14:20:00+00:00"), false, {common});
  // File b, one bucket: M2 M1 P1 P0 newest first; M1 and P0 are candidates, P0 is pinned.
  const ChunkRef p0_only = add_random_chunk(3);
  const std::string b = add_file("b");
  const std::string p0 = add_version(b, at("2026-03-10T12:01:00+00:00"), false, {p0_only});
  const std::string p1 = add_version(b, at("2026-03-10T12:02:00+00:00"), false, {common});
  const std::string m1 = add_version(b, at("2026-03-10T12:03:00+00:00"), true);
  const std::string m2 = add_version(b, at("2026-03-10T12:04:00+00:00"), true);
  pin(p0);
  // Both sizes are taken before retention runs, while the chunks are still stored.
  const uint64_t a0_bytes = compressed_len(a0_only);
  const uint64_t p0_bytes = compressed_len(p0_only);

  const uint64_t before = used();
  auto deleted = apply_retention(*store_, now());
  ASSERT_TRUE(deleted) << deleted.error().chain();
  // The two are a0 and m1. In file b, m2 stays as the newest row and p1 as the newest version with
  // content, while p0 is spared only by its pin.
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(version_ids(), (Ids{a1, a2, p0, p1, m2}));
  // Only a0_only is freed: the marker m1 has no chunks, and common is still used by a1, a2 and p1.
  EXPECT_EQ(used(), before - a0_bytes);
  EXPECT_FALSE(has_object(a0_only));
  EXPECT_TRUE(has_object(p0_only));

  // The second run uses the same now, so the pin is the only thing that changed and p0 alone goes.
  unpin(p0);
  deleted = apply_retention(*store_, now());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 1u);
  EXPECT_EQ(version_ids(), (Ids{a1, a2, p1, m2}));
  EXPECT_EQ(used(), before - a0_bytes - p0_bytes);
  EXPECT_FALSE(has_object(p0_only));
}

TEST_F(PruneTest, AFailedRetentionDeletesAndCollectsNothing) {
  const ChunkRef orphan = add_random_chunk(1);
  const std::string file = add_file("a");
  const std::string v0 = add_version(file, at("2026-03-10T12:10:00+00:00"));
  const std::string v1 = add_version(file, at("2026-03-10T12:20:00+00:00"));
  // Raw SQL puts in a capture time that cannot be parsed. v0 and v1 share a bucket, so v0 would
  // normally be deleted; three remaining versions show that the error came before any deletion
  // took effect.
  exec("INSERT INTO versions VALUES ('00000000-0000-4000-8000-0000000000ff', '" + file +
       "', '/files/a', 'h', 0, NULL, 'not a time', 0, NULL, NULL, NULL)");
  auto deleted = apply_retention(*store_, now());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(version_ids().size(), 3u);
  EXPECT_TRUE(has_object(orphan));
  EXPECT_EQ(chunk_hashes(), (Ids{orphan.hash}));
}

TEST_F(PruneTest, ATargetAlreadyMetDeletesNothing) {
  const std::string file = add_file("a");
  const std::string v0 = add_version(file, hours_ago(2), false, {add_random_chunk(1)});
  const std::string v1 = add_version(file, hours_ago(1), false, {add_random_chunk(2)});
  // The first target equals the bytes in use, so being exactly at the target counts as met. v0 is
  // superseded and could be pruned, so its survival is due to the target alone.
  for (const uint64_t target : {used(), used() + 1, UINT64_MAX}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(prune(target), 0u);
    EXPECT_EQ(version_ids(), (Ids{v0, v1}));
  }
}

TEST_F(PruneTest, TheNewestRowAndTheNewestPayloadCannotBePruned) {
  const std::string single = add_file("single");
  const std::string s0 = add_version(single, hours_ago(5), false, {add_random_chunk(1)});
  const std::string marked = add_file("marked");
  const std::string p1 = add_version(marked, hours_ago(4), false, {add_random_chunk(2)});
  const std::string p2 = add_version(marked, hours_ago(3), false, {add_random_chunk(3)});
  const std::string m = add_version(marked, hours_ago(2), true);
  // Only p1 can go: s0 is the sole version of its file, m is the newest row of the other, and p2
  // is its newest version with content.
  EXPECT_EQ(prune(0), 1u);
  EXPECT_EQ(version_ids(), (Ids{s0, p2, m}));
  EXPECT_GT(used(), 0u);  // short of the target, and no error
  EXPECT_EQ(prune(0), 0u);
}

TEST_F(PruneTest, PruningStopsAsSoonAsTheTargetIsMet) {
  const std::string file = add_file("a");
  std::vector<ChunkRef> chunks;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    chunks.push_back(add_random_chunk(static_cast<uint64_t>(i + 1)));
    // The age falls from 10 hours to 7 as i grows, so ids run from oldest to newest. No chunk is
    // shared, so deleting a version frees exactly its own chunk.
    ids.push_back(add_version(file, hours_ago(10 - i), false, {chunks.back()}));
  }
  const uint64_t start = used();
  const uint64_t oldest_bytes = compressed_len(chunks[0]);
  // The target is reached exactly by dropping the oldest version, so a second deletion would be
  // one too many.
  EXPECT_EQ(prune(start - oldest_bytes), 1u);
  EXPECT_EQ(version_ids(), (Ids{ids[1], ids[2], ids[3]}));
  EXPECT_EQ(used(), start - oldest_bytes);
  EXPECT_EQ(prune(used() - 1), 1u);  // one more byte takes one more version, the oldest
  EXPECT_EQ(version_ids(), (Ids{ids[2], ids[3]}));
}

TEST_F(PruneTest, PinnedVersionsArePassedOver) {
  const std::string file = add_file("a");
  const std::string v0 = add_version(file, hours_ago(4), false, {add_random_chunk(1)});
  const std::string v1 = add_version(file, hours_ago(3), false, {add_random_chunk(2)});
  const std::string v2 = add_version(file, hours_ago(2), false, {add_random_chunk(3)});
  const std::string v3 = add_version(file, hours_ago(1), false, {add_random_chunk(4)});
  pin(v0);
  // One byte under the current use needs one deletion. v0 is oldest but pinned, so the choice
  // falls on v1.
  EXPECT_EQ(prune(used() - 1), 1u);
  EXPECT_EQ(version_ids(), (Ids{v0, v2, v3}));
  pin(v2);
  EXPECT_EQ(prune(0), 0u);  // every superseded version is pinned
  EXPECT_EQ(version_ids(), (Ids{v0, v2, v3}));
  unpin(v0);
  // Without its pin v0 can go. v2 is still pinned and v3 is the newest, so the target of 0 is
  // again missed without an error.
  EXPECT_EQ(prune(0), 1u);
  EXPECT_EQ(version_ids(), (Ids{v2, v3}));
}

TEST_F(PruneTest, EqualCaptureTimesArePrunedInIdOrder) {
  const std::string file = add_file("a");
  const UtcTime when = hours_ago(3);
  // The higher id is added first, so pruning in insertion order would remove the wrong version and
  // fail the test.
  const std::string high =
      add_version(file, when, false, {add_random_chunk(1)}, "00000000-0000-4000-8000-0000000000b0");
  const std::string low =
      add_version(file, when, false, {add_random_chunk(2)}, "00000000-0000-4000-8000-0000000000a0");
  const std::string newest = add_version(file, hours_ago(1), false, {add_random_chunk(3)});
  EXPECT_EQ(prune(used() - 1), 1u);
  EXPECT_EQ(version_ids(), (Ids{high, newest}));
}

TEST_F(PruneTest, PruningToZeroLeavesTheNewestRowPayloadAndPinsOfEveryFile) {
  Ids expected;
  for (int f = 0; f < 4; ++f) {
    const std::string file = add_file(std::to_string(f));
    std::string newest_payload;
    for (int v = 0; v < 6; ++v) {
      // Shifts the markers from file to file, so the newest row is a marker in files 0 and 3 and
      // has content in files 1 and 2.
      const bool marker = (f + v) % 3 == 2;
      const std::string id = add_version(
          file, hours_ago(100 - 10 * v), marker,
          marker ? std::vector<ChunkRef>{}
                 : std::vector<ChunkRef>{add_random_chunk(static_cast<uint64_t>(10 * f + v + 1))});
      if (!marker) newest_payload = id;
      // The oldest version of file 1 has content and is superseded, so only the pin can save it.
      if (f == 1 && v == 0) {
        pin(id);
        expected.insert(id);
      }
      if (v == 5) expected.insert(id);
    }
    // The set absorbs the repeat when the last version is also the newest with content.
    expected.insert(newest_payload);
  }
  // 24 versions are added and 7 are expected to stay: two each in files 0, 1 and 3, and one in
  // file 2. That makes 17 deletions.
  EXPECT_GT(prune(0), 10u);
  EXPECT_EQ(version_ids(), expected);
  // Pruning must leave no orphan rows behind, and the next check matches the object files to the
  // rows by number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks c WHERE NOT EXISTS (SELECT 1 FROM version_chunks "
                  "vc WHERE vc.chunk_hash = c.hash)"),
            0);
  EXPECT_EQ(object_files().size(), chunk_hashes().size());
}

TEST_F(PruneTest, AnIdThatDoesNotParseEndsPruning) {
  const std::string file = add_file("a");
  // The malformed id belongs to the oldest superseded version, so pruning meets it first. The
  // newer version makes it a candidate.
  add_version(file, hours_ago(2), false, {add_random_chunk(1)}, "bad-id");
  add_version(file, hours_ago(1), false, {add_random_chunk(2)});
  auto pruned = prune_for_space(*store_, 0);
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().outermost(), "invalid UUID: bad-id");
}

// A row whose id is stored in upper case names no row once formatted back: it is
// passed over rather than chosen again forever.
TEST_F(PruneTest, AVersionThatCannotBeDeletedDoesNotStallPruning) {
  const std::string file = add_file("a");
  const std::string upper = add_version(file, hours_ago(3), false, {add_random_chunk(1)},
                                        "00000000-0000-4000-8000-0000000000AB");
  add_version(file, hours_ago(2), false, {add_random_chunk(2)});
  const std::string newest = add_version(file, hours_ago(1), false, {add_random_chunk(3)});
  // The upper-case row is the oldest candidate but deletes nothing, so the count is 1 for the
  // middle version. Pruning must move on to it and then stop.
  EXPECT_EQ(prune(0), 1u);
  EXPECT_EQ(version_ids(), (Ids{upper, newest}));
}

}  // namespace
}  // namespace tidewell::storage::testing
