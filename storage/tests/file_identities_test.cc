/*
 * Checks the listing of live files against real files captured into a store. Captures go through
 * the store's own calls, while a second connection edits the resulting rows to set up states that
 * are hard to reach by capturing: a missing inode, equal capture times, recognisable sizes. The
 * listing is then compared with the paths, with fresh file metadata or with the edited values.
 */
#include "tidewell/storage/file_identities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"
#include "tidewell/common/time.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/renames.h"

namespace tidewell::storage::testing {
namespace {

class LiveFilesTest : public StoreTest {
 protected:
  // A failed capture is recorded but does not stop the test, since a helper that returns a path
  // cannot use a fatal assertion.
  fs::path captured(const fs::path& relative, const std::string& text) {
    const fs::path path = write_file(relative, text);
    auto version = capture_version(*store_, path);
    EXPECT_TRUE(version) << version.error().chain();
    return path;
  }
  void sql(const std::string& text) {
    auto db = inspect();
    auto done = db.exec(text);
    ASSERT_TRUE(done) << done.error().chain();
  }
};

TEST_F(LiveFilesTest, ListsLiveFilesInPathOrderWithTheNewestVersionsIdentity) {
  // Captured before a.txt, so a listing in capture order would fail the order checks below.
  const fs::path b = captured("b.txt", "b");
  const fs::path a = captured("a.txt", "a");
  const fs::path gone = captured("gone.txt", "gone");
  const fs::path old_build = captured("old.txt", "old");
  ASSERT_TRUE(record_deletion_marker(*store_, gone));
  // A version written by a build that kept no identity.
  sql("UPDATE versions SET inode = NULL WHERE path = '" + path_to_store_text(old_build) + "'");

  Result<std::vector<LiveFile>> live = live_files_with_identities(*store_);
  ASSERT_TRUE(live) << live.error().chain();
  ASSERT_EQ(live->size(), 3u);
  EXPECT_EQ((*live)[0].path_text, path_to_store_text(a));
  EXPECT_EQ((*live)[1].path_text, path_to_store_text(b));
  EXPECT_EQ((*live)[2].path_text, path_to_store_text(old_build));
  // The file stays listed although its identity is missing: without an inode there is no partial
  // identity.
  EXPECT_FALSE((*live)[2].identity);

  // The files have not changed since capture, so a fresh lstat must agree with the stored
  // identity, down to the status change time.
  for (const auto& [file, path] : {std::pair{(*live)[0], a}, std::pair{(*live)[1], b}}) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(file.identity);
    Result<platform::FileMetadata> metadata = platform::lstat_path(path);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(file.identity->size, metadata->size);
    EXPECT_EQ(file.identity->inode, metadata->inode);
    EXPECT_EQ(file.identity->modified, metadata->modified);
    EXPECT_EQ(file.identity->status_changed_ns, metadata->status_changed_ns);
  }
}

TEST_F(LiveFilesTest, TakesTheNewestVersionByCaptureTimeThenId) {
  const fs::path path = captured("f.txt", "first");
  write_file("f.txt", "second, longer");
  ASSERT_TRUE(capture_version(*store_, path));
  // Both versions captured at the same instant: the larger id is the newer.
  sql("UPDATE versions SET captured_at = '2026-01-01T00:00:00+00:00'");
  // The marks 111 and 222 match neither text's real length, so the size in the result tells which
  // row was taken, whichever capture got the larger id.
  sql("UPDATE versions SET file_size = 111 WHERE id = (SELECT min(id) FROM versions)");
  sql("UPDATE versions SET file_size = 222 WHERE id = (SELECT max(id) FROM versions)");

  Result<std::vector<LiveFile>> live = live_files_with_identities(*store_);
  ASSERT_TRUE(live) << live.error().chain();
  ASSERT_EQ(live->size(), 1u);
  ASSERT_TRUE((*live)[0].identity);
  EXPECT_EQ((*live)[0].identity->size, 222u);
}

TEST_F(LiveFilesTest, AnAbandonedListingFails) {
  captured("f.txt", "f");
  // The callback asks to give up at once; the caller must get an error and not a shortened list.
  Result<std::vector<LiveFile>> live = live_files_with_identities(*store_, [] { return true; });
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().chain(), "live file listing abandoned");
}

}  // namespace
}  // namespace tidewell::storage::testing
