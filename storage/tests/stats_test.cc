#include "tidewell/storage/stats.h"

#include <gtest/gtest.h>

#include "history_fixture.h"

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
  EXPECT_EQ(stats->versions_total, 4u);
  EXPECT_EQ(stats->logical_files_total, 2u);
  EXPECT_LT(compressed_len(b), 5000u);  // the recorded size is the compressed one

  auto used = store_used_bytes(*store_);
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, stats->compressed_bytes);
}

TEST_F(StatsTest, ANegativeSumIsAnOutOfRangeError) {
  exec("INSERT INTO chunks VALUES ('aa', 10, -20, '2026-01-01T00:00:00+00:00')");
  auto used = store_used_bytes(*store_);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().kind(), ErrorKind::kSqlite);
  EXPECT_EQ(used.error().chain(),
            "value -20 at index 1 is out of range for an unsigned integer (database " +
                database_file() + ")");
}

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
