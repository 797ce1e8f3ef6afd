// Each file's kept summary of its versions rows (count, newest capture,
// largest size) against the rows themselves, through captures, deletions,
// edits and the upgrade of a store that had no summary; and the store's change
// count, which the Overview asks with.
#include <gtest/gtest.h>

#include <string>

#include "connection.h"
#include "store_fixture.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/file_lists.h"
#include "tidewell/storage/renames.h"
#include "tidewell/storage/stats.h"

namespace tidewell::storage::testing {
namespace {

// Rows of files whose kept summary differs from what their versions say.
constexpr const char* kMismatches =
    "SELECT COUNT(*) FROM logical_files lf WHERE "
    "lf.version_count IS NOT (SELECT COUNT(*) FROM versions v WHERE v.logical_file_id = lf.id) OR "
    "lf.latest_captured_at IS NOT (SELECT MAX(captured_at) FROM versions v "
    "WHERE v.logical_file_id = lf.id) OR "
    "lf.latest_size IS NOT (SELECT MAX(file_size) FROM versions v WHERE v.logical_file_id = lf.id)";

// Rows are written through connections of their own, not the store's. The summary still follows
// because triggers in the database maintain it, whichever connection writes.
class FileSummaryTest : public StoreTest {
 protected:
  // A new file row names none of the summary columns, so it starts with their defaults: a count of
  // 0 and two nulls.
  void add_file(const std::string& id) {
    auto db = inspect();
    ASSERT_TRUE(
        db.exec("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES ('" + id +
                "', '/x/" + id + "', 0, '2026-01-01T00:00:00+00:00')"));
  }
  void add_version(const std::string& id, const std::string& file, uint64_t size,
                   const std::string& captured_at) {
    auto db = inspect();
    ASSERT_TRUE(db.exec(
        "INSERT INTO versions(id, logical_file_id, path, file_hash, file_size, captured_at) "
        "VALUES ('" +
        id + "', '" + file + "', '/x/" + file + "', 'h', " + std::to_string(size) + ", '" +
        captured_at + "')"));
  }
  void run(const std::string& sql) {
    auto db = inspect();
    ASSERT_TRUE(db.exec(sql));
  }
  // Gives "count newest-time largest-size" as one string. COALESCE is needed because joining a
  // null with || would make the whole text null.
  std::string summary(const std::string& file) {
    return text(
        "SELECT version_count || ' ' || COALESCE(latest_captured_at, 'null') || ' ' || "
        "COALESCE(latest_size, 'null') FROM logical_files WHERE id = '" +
        file + "'");
  }
};

TEST_F(FileSummaryTest, FollowsInsertsDeletesAndEditsOfTheVersionsRows) {
  add_file("a");
  add_file("b");
  EXPECT_EQ(summary("a"), "0 null null");
  add_version("a1", "a", 10, "2026-03-01T10:00:00+00:00");
  add_version("a2", "a", 500, "2026-03-01T11:00:00+00:00");
  // An older capture recorded later changes neither the newest time nor a larger size.
  add_version("a0", "a", 20, "2026-02-01T10:00:00+00:00");
  EXPECT_EQ(summary("a"), "3 2026-03-01T11:00:00+00:00 500");
  // a2 held both the newest time and the largest size, so both must be found again among the
  // remaining rows: the time comes from a1 and the size 20 from the older a0.
  run("DELETE FROM versions WHERE id = 'a2'");
  EXPECT_EQ(summary("a"), "2 2026-03-01T10:00:00+00:00 20");
  // Moving a row must correct both files: a falls back to a0 alone, and b gains a1.
  run("UPDATE versions SET logical_file_id = 'b' WHERE id = 'a1'");
  EXPECT_EQ(summary("a"), "1 2026-02-01T10:00:00+00:00 20");
  EXPECT_EQ(summary("b"), "1 2026-03-01T10:00:00+00:00 10");
  // The size drops from 10 to 7, so a summary that only ever raised its maximum would fail here.
  run("UPDATE versions SET file_size = 7, captured_at = '2026-04-01T00:00:00+00:00' WHERE id = "
      "'a1'");
  EXPECT_EQ(summary("b"), "1 2026-04-01T00:00:00+00:00 7");
  run("DELETE FROM versions");
  EXPECT_EQ(summary("a"), "0 null null");
  EXPECT_EQ(summary("b"), "0 null null");
  // The query compares with IS NOT, which treats two nulls as equal, so files without versions
  // count as matching.
  EXPECT_EQ(count(kMismatches), 0);
}

TEST_F(FileSummaryTest, CapturesRenamesAndDeletionsKeepItEqualToTheRows) {
  const fs::path a = write_file("a.txt", "one");
  ASSERT_TRUE(capture_version(*store_, a));
  write_file("a.txt", "two, longer");
  ASSERT_TRUE(capture_version(*store_, a));
  const fs::path b = write_file("b.txt", "bee");
  ASSERT_TRUE(capture_version(*store_, b));
  // The rename must carry b's version along with the file, or its count would no longer match its
  // rows.
  ASSERT_TRUE(rename_tracked_file(*store_, b, src_ / "c.txt"));
  ASSERT_TRUE(record_deletion_marker(*store_, a));
  EXPECT_EQ(count(kMismatches), 0);
  auto listed = query_tracked_files(root_, false);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 2u);
  // The deletion marker is the newest row of all.
  EXPECT_TRUE((*listed)[0].deleted);
  // Two captures and the deletion marker make three rows.
  EXPECT_EQ((*listed)[0].version_count, 3u);
  // The larger capture, "two, longer", has 11 bytes; the newer marker does not replace that
  // maximum.
  EXPECT_EQ((*listed)[0].latest_size, std::optional<uint64_t>(11));
  EXPECT_EQ((*listed)[1].current_path, src_ / "c.txt");
}

// Builds an older store by taking the current schema apart, then lets opening upgrade it. The
// larger size is in the older row, so the filled summary must take each maximum separately.
TEST_F(FileSummaryTest, AVersionFourStoreGainsTheSummaryFilledFromItsRows) {
  add_file("a");
  add_file("b");
  add_version("a1", "a", 10, "2026-03-01T10:00:00+00:00");
  add_version("a2", "a", 5, "2026-03-02T10:00:00+00:00");
  // The store's connection is closed before the schema changes under it, and the later open then
  // sees version 4.
  store_.reset();
  // The triggers go first because SQLite refuses to drop a column that a trigger still uses.
  // Dropping the columns discards the kept values, so those seen after the upgrade can only come
  // from the rows.
  run("DROP TRIGGER file_summary_version_insert; DROP TRIGGER file_summary_version_delete;"
      "DROP TRIGGER file_summary_version_update; DROP INDEX idx_versions_path;"
      "ALTER TABLE logical_files DROP COLUMN version_count;"
      "ALTER TABLE logical_files DROP COLUMN latest_captured_at;"
      "ALTER TABLE logical_files DROP COLUMN latest_size; PRAGMA user_version = 4;");
  open();
  EXPECT_EQ(count("PRAGMA user_version"), 5);
  EXPECT_EQ(summary("a"), "2 2026-03-02T10:00:00+00:00 10");
  EXPECT_EQ(summary("b"), "0 null null");
  // One index and three triggers must be back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_versions_path', "
                  "'file_summary_version_insert', 'file_summary_version_delete', "
                  "'file_summary_version_update')"),
            4);
  // A row added after the upgrade shows that the new triggers work, beyond the one-time filling.
  add_version("b1", "b", 3, "2026-03-03T10:00:00+00:00");
  EXPECT_EQ(summary("b"), "1 2026-03-03T10:00:00+00:00 3");
  EXPECT_EQ(count(kMismatches), 0);
}

// Only equality between counts is checked; how far one moves for a commit is left open.
TEST_F(FileSummaryTest, TheChangeCountMovesWithEveryCommitAndOnlyThen) {
  auto first = store_change_count(*store_);
  ASSERT_TRUE(first) << first.error().chain();
  auto same = store_change_count(*store_);
  ASSERT_TRUE(same);
  // Nothing was committed between the two reads, and reading must not move the count itself.
  EXPECT_EQ(*same, *first);
  ASSERT_TRUE(capture_version(*store_, write_file("a.txt", "one")));
  auto after_capture = store_change_count(*store_);
  ASSERT_TRUE(after_capture);
  EXPECT_NE(*after_capture, *first);
  // Another connection's commit (another process's, the store tool's) too.
  add_file("z");
  auto after_other = store_change_count(*store_);
  ASSERT_TRUE(after_other);
  EXPECT_NE(*after_other, *after_capture);
  // The other connection's commit is reported once; a further read finds the count at rest.
  auto settled = store_change_count(*store_);
  ASSERT_TRUE(settled);
  EXPECT_EQ(*settled, *after_other);
}

}  // namespace
}  // namespace tidewell::storage::testing
