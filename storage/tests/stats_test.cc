/*
 * Checks that the store's counts and byte sums agree with its tables, and that the safety reserve
 * follows from a volume's size. The tests change the store through captures, pruning and plain
 * SQL, then read the figures back with store_stats and store_used_bytes. Expected values come from
 * sizes known in the test or from SQL run beside the store. The steps of the long change test
 * share one store and build on each other, so their order matters.
 */
#include "tidewell/storage/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <span>

#include "history_fixture.h"
#include "store_checks.h"
#include "test_bytes.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/prune.h"
#include "tidewell/storage/renames.h"

namespace tidewell::storage::testing {
namespace {

class StatsTest : public HistoryTest {};

TEST_F(StatsTest, AnEmptyStoreIsAllZero) {
  auto stats = store_stats(*store_);
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_EQ(*stats, StoreStats{});
  auto used = store_used_bytes(*store_);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, 0u);
}

TEST_F(StatsTest, CountsEveryRowAndSumsEveryChunk) {
  const ChunkRef a = add_random_chunk(1, 3000);
  const ChunkRef b = add_chunk(std::vector<uint8_t>(5000, 'x'));
  const ChunkRef orphan = add_random_chunk(2, 700);
  const std::string live = add_file("live");
  const std::string deleted = add_file("deleted");
  exec("UPDATE logical_files SET deleted = 1 WHERE id = '" + deleted + "'");
  // Chunks a and b are each used by two versions and the orphan by none. Summing by reference
  // would give 3000 + 5000 + 5000 + 3000 = 16000 original bytes and miss the orphan; summing chunk
  // rows gives 8700.
  add_version(live, at("2026-01-01T00:00:00+00:00"), false, {a, b});
  add_version(live, at("2026-01-02T00:00:00+00:00"), false, {b});
  add_version(deleted, at("2026-01-01T00:00:00+00:00"), false, {a});
  add_version(deleted, at("2026-01-03T00:00:00+00:00"), true);

  auto stats = store_stats(*store_);
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_EQ(stats->chunk_count, 3u);
  // Every chunk row counts once, shared or orphaned.
  EXPECT_EQ(stats->compressed_bytes,
            compressed_len(a) + compressed_len(b) + compressed_len(orphan));
  EXPECT_EQ(stats->original_bytes, 3000u + 5000u + 700u);
  // The deletion marker counts as a version, and a file flagged as deleted still counts as a file,
  // as do its versions.
  EXPECT_EQ(stats->versions_total, 4u);
  EXPECT_EQ(stats->logical_files_total, 2u);
  EXPECT_LT(compressed_len(b), 5000u);  // the recorded size is the compressed one

  auto used = store_used_bytes(*store_);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, stats->compressed_bytes);
}

TEST_F(StatsTest, ANegativeSumIsAnOutOfRangeError) {
  // Values follow the table's column order, so 10 is original_len and -20 is compressed_len. With
  // no other chunk the compressed sum is -20, which must be reported and not wrapped to a huge
  // unsigned number.
  exec("INSERT INTO chunks VALUES ('aa', 10, -20, '2026-01-01T00:00:00+00:00')");
  auto used = store_used_bytes(*store_);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().kind(), ErrorKind::kSqlite);
  EXPECT_EQ(used.error().chain(),
            "value -20 at index 1 is out of range for an unsigned integer (database " +
                database_file() + ")");
}

// The figure is kept rather than summed, so every way the store changes must
// leave it equal to the sums it stands for.
TEST_F(StatsTest, TheFiguresEqualTheTablesAfterEveryKindOfChange) {
  const fs::path a = src_ / "a.bin";
  const fs::path b = src_ / "b.bin";
  // Filled by the first step and read by the step that deletes versions.
  std::optional<VersionRecord> first_of_a;
  const struct Step {
    const char* name;
    // A failed ASSERT inside a step leaves only that step's lambda; the loop still goes on to
    // compare the figures.
    std::function<void()> run;
  } steps[] = {
      {"a first capture",
       [&] {
         overwrite_file(a, random_bytes(300'000, 1));
         first_of_a = capture_new_version(*store_, a);
       }},
      {"a second file",
       [&] {
         overwrite_file(b, random_bytes(200'000, 2));
         capture_new_version(*store_, b);
       }},
      {"an unchanged capture", [&] { ASSERT_TRUE(capture_version(*store_, b)); }},
      {"a new version sharing chunks",
       [&] {
         // Same length and seed as the first capture, so the leading 300,000 bytes are equal and
         // only the 100,000 bytes of 'z' are new.
         std::vector<uint8_t> bytes = random_bytes(300'000, 1);
         bytes.resize(400'000, 'z');
         overwrite_file(a, bytes);
         capture_new_version(*store_, a);
       }},
      {"a deletion marker", [&] { ASSERT_TRUE(record_deletion_marker(*store_, b)); }},
      {"deleted versions",
       [&] {
         const Uuid id = first_of_a->id;
         ASSERT_TRUE(delete_versions(*store_, std::span<const Uuid>(&id, 1)));
       }},
      {"orphan collection", [&] { ASSERT_TRUE(collect_orphan_chunks(*store_)); }},
      {"pruning", [&] { ASSERT_TRUE(prune_for_space(*store_, 0)); }},
      {"retention", [&] { ASSERT_TRUE(apply_retention(*store_, utc_now())); }},
      {"a restart", [&] { open(); }},
      {"another connection's chunk", [&] { add_random_chunk(3, 5000); }},
      {"another connection's rewrite of a row",
       [&] { exec("UPDATE chunks SET compressed_len = compressed_len + 7, original_len = 1"); }},
      {"another connection's deletes",
       [&] {
         // Referring rows go before the rows they refer to. The tables end up empty, which the
         // check after the loop relies on.
         exec(
             "DELETE FROM version_chunks; DELETE FROM versions; DELETE FROM logical_files; "
             "DELETE FROM chunks");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    auto stats = store_stats(*store_);
    ASSERT_TRUE(stats) << stats.error().chain();
    // SUM over no rows is NULL, so COALESCE supplies the 0 expected once the tables are empty.
    // After the rewrite step, n chunk rows must give n original bytes and 7n more compressed bytes
    // than before.
    EXPECT_EQ(stats->compressed_bytes,
              static_cast<uint64_t>(count("SELECT COALESCE(SUM(compressed_len), 0) FROM chunks")));
    EXPECT_EQ(stats->original_bytes,
              static_cast<uint64_t>(count("SELECT COALESCE(SUM(original_len), 0) FROM chunks")));
    EXPECT_EQ(stats->chunk_count, static_cast<uint64_t>(count("SELECT COUNT(*) FROM chunks")));
    EXPECT_EQ(stats->versions_total, static_cast<uint64_t>(count("SELECT COUNT(*) FROM versions")));
    EXPECT_EQ(stats->logical_files_total,
              static_cast<uint64_t>(count("SELECT COUNT(*) FROM logical_files")));
  }
  auto used = store_used_bytes(*store_);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, 0u);
}

// A capture holds the connection lock inside its transaction: a status read in
// the meantime answers at once with what was last committed.
TEST_F(StatsTest, AReadAnswersWhileTheConnectionIsHeldInsideATransaction) {
  const ChunkRef committed = add_random_chunk(1, 3000);
  auto hold = store_->lock();
  ASSERT_TRUE(
      hold->db.exec("BEGIN IMMEDIATE; INSERT INTO chunks VALUES ('ab', 10, 1000, "
                    "'2026-01-01T00:00:00+00:00')"));
  // This thread holds the connection lock, so the read needs a thread of its own. Without
  // std::launch::async the task could be deferred, and wait_for would then not report it ready.
  auto answer = std::async(std::launch::async, [this] { return store_stats(*store_); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the read waited for the held connection";
  auto stats = answer.get();
  ASSERT_TRUE(stats) << stats.error().chain();
  // The open transaction's row, with its 1000 compressed bytes, must not show in either figure.
  EXPECT_EQ(stats->compressed_bytes, compressed_len(committed));
  EXPECT_EQ(stats->chunk_count, 1u);
  ASSERT_TRUE(hold->db.exec("ROLLBACK"));
}

// The tenth is rounded down: 1024 GiB is 1,099,511,627,776 bytes and gives 109,951,162,777. One
// byte under 200 GiB would give 20 GiB - 1, so the minimum applies; ten bytes over gives 20 GiB +
// 1. A volume under 20 GiB gets a reserve larger than itself, and the largest input shows that the
// arithmetic does not overflow.
TEST(SafetyReserveTest, IsATenthOfTheVolumeButAtLeast20GiB) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const struct {
    uint64_t total;
    uint64_t reserve;
  } cases[] = {
      {0, 20 * kGiB},
      {1, 20 * kGiB},
      {200 * kGiB - 1, 20 * kGiB},
      {200 * kGiB, 20 * kGiB},  // both bounds agree
      {200 * kGiB + 10, 20 * kGiB + 1},
      {1024 * kGiB, 109'951'162'777},
      {UINT64_MAX, UINT64_MAX / 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(compute_safety_reserve(c.total), c.reserve);
  }
}

}  // namespace
}  // namespace tidewell::storage::testing
