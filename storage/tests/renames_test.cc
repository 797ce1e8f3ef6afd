#include "tidewell/storage/renames.h"

#include <gtest/gtest.h>

#include "connection.h"
#include "connection_lookups.h"
#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage::testing {
namespace {

class RenamesTest : public StoreTest {
 protected:
  VersionRecord capture(const fs::path& path) { return capture_new_version(*store_, path); }
  bool rename(const fs::path& from, const fs::path& to) {
    auto result = rename_tracked_file(*store_, from, to);
    EXPECT_TRUE(result) << result.error().chain();
    return result && *result;
  }
  bool mark(const fs::path& path) {
    auto result = record_deletion_marker(*store_, path);
    EXPECT_TRUE(result) << result.error().chain();
    return result && *result;
  }
  std::vector<VersionRecord> history(const Uuid& file_id) {
    auto connection = store_->lock();
    auto versions = list_file_versions(*connection, file_id.to_string());
    EXPECT_TRUE(versions) << versions.error().chain();
    return versions ? *versions : std::vector<VersionRecord>{};
  }
  std::vector<fs::path> live() { return list_live_paths(*store_).value(); }
  int64_t rows() {
    return count(
        "SELECT (SELECT COUNT(*) FROM logical_files) + (SELECT COUNT(*) FROM versions) + "
        "(SELECT SUM(deleted) FROM logical_files)");
  }
  void fold(bool on) {
    StoreOptions options;
    options.fold_case = on;
    open(options);
  }
};

TEST_F(RenamesTest, AMovedFileKeepsOneHistoryAcrossRenames) {
  const fs::path a = write_file("a.txt", "first");
  const VersionRecord v1 = capture(a);
  const fs::path b = src_ / "sub" / "b.txt";
  fs::create_directories(b.parent_path());
  fs::rename(a, b);
  EXPECT_TRUE(rename(a, b));
  EXPECT_EQ(live(), std::vector<fs::path>{b});

  write_file("sub/b.txt", "second");
  const VersionRecord v2 = capture(b);
  EXPECT_EQ(v2.logical_file_id, v1.logical_file_id);
  const auto versions = history(v1.logical_file_id);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].path, b);
  EXPECT_EQ(versions[1].path, a);  // versions keep the path they were captured under
  EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files"), 1);
  {
    // The old path still leads to the history through the versions.
    auto connection = store_->lock();
    EXPECT_EQ(*find_logical_file_by_path(*connection, a.string()), std::nullopt);
    EXPECT_EQ(*find_logical_file_by_version_path(*connection, a.string()),
              v1.logical_file_id.to_string());
  }
  EXPECT_EQ(*preview_version_bytes(*store_, v1.id),
            std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
}

TEST_F(RenamesTest, RenamesThatChangeNothingReturnFalse) {
  const fs::path a = write_file("dir/a.txt", "x");
  capture(a);
  const int64_t before = rows();
  EXPECT_FALSE(rename(src_ / "untracked", src_ / "elsewhere"));
  // The same path, also once ".." leads back into the same folder: no lock is
  // taken (this thread holds it, so taking it again would never return).
  {
    auto connection = store_->lock();
    EXPECT_FALSE(rename(a, a));
    EXPECT_FALSE(rename(a, src_ / "dir" / ".." / "dir" / "." / "a.txt"));
  }
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), a.string());
}

TEST_F(RenamesTest, ARenameOntoATrackedPathIsRefusedEvenForAGhost) {
  const fs::path a = write_file("a.txt", "a");
  const fs::path live_b = write_file("b.txt", "b");
  const fs::path ghost = write_file("ghost.txt", "g");
  // Told as paths are shown, not in the store's text of its bytes.
  const fs::path byte_named = write_file("caf\xe9-\uEF80.txt", "c");
  capture(a);
  capture(live_b);
  capture(ghost);
  capture(byte_named);
  ASSERT_TRUE(mark(ghost));
  const int64_t before = rows();
  for (const fs::path& target : {live_b, ghost, byte_named}) {
    SCOPED_TRACE(path_display(target));
    auto result = rename_tracked_file(*store_, a, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(),
              "rename target is already tracked: " + path_display(target));
    EXPECT_EQ(result.error().messages().size(), 1u);  // a plain message, no cause
    EXPECT_EQ(result.error().condition(), Condition::kRenameTargetTracked);
  }
  // Also when nothing is tracked at the old path.
  auto untracked = rename_tracked_file(*store_, src_ / "nothing", live_b);
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error().outermost(), "rename target is already tracked: " + live_b.string());
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files WHERE current_path = '" + a.string() + "'"),
            1);
}

TEST_F(RenamesTest, RenamingAGhostMakesItLiveAtTheNewPath) {
  const fs::path a = write_file("a.txt", "a");
  capture(a);
  ASSERT_TRUE(mark(a));
  EXPECT_TRUE(live().empty());
  EXPECT_TRUE(rename(a, src_ / "b.txt"));
  EXPECT_EQ(live(), std::vector<fs::path>{src_ / "b.txt"});
}

TEST_F(RenamesTest, PathsThatCannotBeNormalizedAreRefused) {
  const fs::path a = write_file("a.txt", "a");
  capture(a);
  struct Case {
    fs::path from, to;
    std::string message;
  } cases[] = {
      {"/../x", a, "path escapes filesystem root: /../x"},
      {a, "/../x", "path escapes filesystem root: /../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = rename_tracked_file(*store_, c.from, c.to);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().outermost(), c.message);
  }
  auto marker = record_deletion_marker(*store_, "/../x");
  ASSERT_FALSE(marker);
  EXPECT_EQ(marker.error().outermost(), "path escapes filesystem root: /../x");
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), a.string());
}

// A rename that changes only the letter case of a file's name (Report.txt to
// report.txt). With exact-case lookups it is a plain move; with folded lookups
// the new name finds the file itself, which is no conflict either. Either way
// the file keeps one history and takes the new spelling.
TEST_F(RenamesTest, ALetterCaseOnlyRenameMovesTheSameHistory) {
  for (const bool folding : {false, true}) {
    SCOPED_TRACE(folding ? "folded letter case" : "exact letter case");
    fold(folding);
    const fs::path upper = write_file(folding ? "f/Report.txt" : "e/Report.txt", "v1");
    const fs::path lower = upper.parent_path() / "report.txt";
    const VersionRecord v1 = capture(upper);
    fs::rename(upper, lower);
    EXPECT_TRUE(rename(upper, lower));
    EXPECT_EQ(count("SELECT COUNT(*) FROM logical_files WHERE current_path = '" + lower.string() +
                    "' AND id = '" + v1.logical_file_id.to_string() + "'"),
              1);
    write_file(lower.lexically_relative(src_), "v2");
    EXPECT_EQ(capture(lower).logical_file_id, v1.logical_file_id);
    EXPECT_EQ(history(v1.logical_file_id).size(), 2u);
  }
}

TEST_F(RenamesTest, OnExactCaseAnotherFileOfTheOtherSpellingIsAConflict) {
  fold(false);  // the default on Linux only
  // Captured one after the other: a Windows folder holds one spelling at a time.
  const fs::path upper = write_file("Report.txt", "upper");
  capture(upper);
  fs::remove(upper);
  const fs::path lower = write_file("report.txt", "lower");
  capture(lower);
  auto result = rename_tracked_file(*store_, upper, lower);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "rename target is already tracked: " + lower.string());
}

TEST_F(RenamesTest, ADeletionMarkerTurnsAFileIntoAGhostThatACaptureRevives) {
  const fs::path file = write_file("doc.txt", "kept content");
  const VersionRecord v1 = capture(file);
  write_file("doc.txt", "newest content");
  const VersionRecord v2 = capture(file);
  fs::remove(file);

  EXPECT_TRUE(mark(file));
  auto versions = history(v1.logical_file_id);
  ASSERT_EQ(versions.size(), 3u);
  const VersionRecord& marker = versions[0];
  EXPECT_TRUE(marker.is_deleted);
  EXPECT_EQ(marker.file_hash, v2.file_hash);
  EXPECT_EQ(marker.file_size, v2.file_size);
  EXPECT_EQ(marker.modified_at, std::nullopt);
  EXPECT_TRUE(marker.chunks.empty());
  EXPECT_EQ(marker.path, file);
  EXPECT_GT(marker.captured_at, v2.captured_at);
  EXPECT_EQ(versions[1].id, v2.id);
  EXPECT_EQ(versions[2].id, v1.id);
  EXPECT_EQ(count("SELECT deleted FROM logical_files"), 1);
  EXPECT_TRUE(live().empty());  // a ghost: no longer live, its history still listed
  EXPECT_FALSE(mark(file));     // already deleted
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 3);
  EXPECT_TRUE(preview_version_bytes(*store_, v2.id));

  // The same content appearing again is a new version after the marker.
  write_file("doc.txt", "newest content");
  const VersionRecord revived = capture(file);
  EXPECT_EQ(revived.logical_file_id, v1.logical_file_id);
  EXPECT_EQ(count("SELECT deleted FROM logical_files"), 0);
  EXPECT_EQ(live(), std::vector<fs::path>{file});
  EXPECT_EQ(history(v1.logical_file_id).size(), 4u);
}

TEST_F(RenamesTest, NothingToMarkReturnsFalse) {
  EXPECT_FALSE(mark(src_ / "never-tracked"));
  {
    auto db = inspect();
    ASSERT_TRUE(
        db.exec("INSERT INTO logical_files(id, current_path, deleted, created_at) VALUES "
                "('00000000-0000-4000-8000-000000000001', '" +
                (src_ / "no-versions").string() + "', 0, '2026-01-01T00:00:00+00:00')"));
  }
  EXPECT_FALSE(mark(src_ / "no-versions"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 0);
  EXPECT_EQ(count("SELECT deleted FROM logical_files"), 0);
}

TEST_F(RenamesTest, AMarkerThroughAnotherSpellingIsRecordedUnderThePathPassedIn) {
  fold(true);
  const fs::path file = write_file("Report.txt", "x");
  capture(file);
  const fs::path other_spelling = src_ / "REPORT.TXT";
  EXPECT_TRUE(mark(other_spelling));
  EXPECT_EQ(text("SELECT path FROM versions WHERE is_deleted = 1"), other_spelling.string());
  EXPECT_EQ(text("SELECT current_path FROM logical_files"), file.string());

  fold(false);  // exact letter case: the other spelling is another, untracked file
  const fs::path exact = write_file("Exact.txt", "y");
  capture(exact);
  EXPECT_FALSE(mark(src_ / "exact.txt"));
}

// A capture that committed while the marker waited for the lock, or a clock
// set back, may carry a later time than the marker's own: the marker still
// becomes the newest version, so the ghost is revived by the next capture.
TEST_F(RenamesTest, AMarkerIsAlwaysTheNewestVersion) {
  const fs::path file = write_file("f.txt", "content");
  capture(file);
  {
    auto db = inspect();
    ASSERT_TRUE(db.exec("UPDATE versions SET captured_at = '2200-01-01T00:00:00+00:00'"));
  }
  EXPECT_TRUE(mark(file));
  EXPECT_EQ(text("SELECT captured_at FROM versions WHERE is_deleted = 1"),
            "2200-01-01T00:00:00.000000001+00:00");
  const VersionRecord revived = capture(file);  // same content, after the marker
  EXPECT_FALSE(revived.is_deleted);
  EXPECT_EQ(count("SELECT deleted FROM logical_files"), 0);
}

}  // namespace
}  // namespace tidewell::storage::testing
