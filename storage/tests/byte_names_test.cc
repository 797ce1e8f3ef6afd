// Files whose names are not UTF-8, through the store's own operations: each is
// tracked under its own bytes and its history is found by them again.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "connection_lookups.h"
#include "store_fixture.h"
#include "tidewell/common/utf8.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/path_text.h"
#include "tidewell/storage/paths.h"
#include "tidewell/storage/renames.h"
#include "tidewell/storage/restore.h"

namespace tidewell::storage {
namespace {

using testing::StoreTest;

// The helpers record a failed call without ending the test and return an empty value in its place.
class ByteNamesTest : public StoreTest {
 protected:
  // A capture of an unchanged file succeeds but holds no version, so both layers are checked; call
  // this only after writing new content.
  VersionRecord captured(const fs::path& path) {
    auto version = capture_version(*store_, path);
    EXPECT_TRUE(version) << version.error().chain();
    EXPECT_TRUE(version && *version);
    return version && *version ? **version : VersionRecord{};
  }

  std::optional<std::string> file_at(const fs::path& path) {
    auto connection = store_->lock();
    auto id = find_logical_file_by_path(*connection, path_to_store_text(path));
    EXPECT_TRUE(id) << id.error().chain();
    return id ? *id : std::nullopt;
  }

  // Takes the lossy text a path is displayed as, which several files can share, where file_at
  // looks up the exact bytes.
  std::optional<std::string> find(const std::string& shown) {
    auto connection = store_->lock();
    auto id = find_logical_file_by_shown_path(*connection, shown);
    EXPECT_TRUE(id) << id.error().chain();
    return id ? *id : std::nullopt;
  }

  std::string restored(const Uuid& id) {
    auto bytes = preview_version_bytes(*store_, id);
    EXPECT_TRUE(bytes) << bytes.error().chain();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
};

TEST_F(ByteNamesTest, EachNameKeepsItsOwnHistoryUnderItsOwnBytes) {
  std::string control;
  // 0x01 to 0x1F, 31 characters; 0 is left out because a file name cannot hold it.
  for (int b = 1; b < 0x20; ++b) control += static_cast<char>(b);
  const std::string names[] = {
      "caf\xe9.txt",             // Latin-1
      "caf\xc3\xa9.txt",         // the same word in UTF-8: another file
      "caf\uEFE9.txt",           // a name holding the character that stands for 0xE9
      "ctl-" + control,          // control characters
      std::string(255, '\xe9'),  // the longest name, every byte outside UTF-8
  };
  std::set<std::string> files;
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(path_display(names[i]));
    const std::string content = "content " + std::to_string(i);
    const fs::path path = write_file(names[i], content);
    const VersionRecord version = captured(path);
    // native() compares the names themselves; in the displayed form two different bad bytes would
    // look equal.
    EXPECT_EQ(version.path.native(), path.native());
    files.insert(version.logical_file_id.to_string());

    // The stored text is UTF-8 and maps back to the very bytes.
    const std::string stored = text("SELECT current_path FROM logical_files WHERE id = '" +
                                    version.logical_file_id.to_string() + "'");
    EXPECT_TRUE(is_valid_utf8(stored));
    EXPECT_EQ(path_from_store_text(stored).native(), path.native());

    const auto id = file_at(path);
    ASSERT_TRUE(id);
    {
      // The block gives the connection lock back before restored and capture_version go to the
      // store again.
      auto connection = store_->lock();
      auto history = list_file_versions(*connection, *id);
      ASSERT_TRUE(history);
      ASSERT_EQ(history->size(), 1u);
      EXPECT_EQ((*history)[0].path.native(), path.native());
    }
    EXPECT_EQ(restored(version.id), content);
    // Captured again unchanged, it is found unchanged.
    auto again = capture_version(*store_, path);
    ASSERT_TRUE(again);
    // Success with an empty optional means that no new version was recorded.
    EXPECT_FALSE(*again);
  }
  // The set drops repeated ids, so names that ended up sharing one logical file show here, for
  // instance if a real U+EFE9 were stored just as the byte 0xE9 is.
  EXPECT_EQ(files.size(), std::size(names));
}

TEST_F(ByteNamesTest, AFolderNamedInLatin1MovesWithItsFiles) {
  // Each escape ends in time because s is no hex digit; a letter from a to f there would be read
  // as part of the number.
  const fs::path inside = write_file("r\xe9sum\xe9s/cv.txt", "cv");
  captured(inside);
  auto below = list_live_paths_below(*store_, src_ / "r\xe9sum\xe9s");
  ASSERT_TRUE(below);
  ASSERT_EQ(below->size(), 1u);
  EXPECT_EQ((*below)[0].native(), inside.native());

  const fs::path moved = src_ / "old-\xe9" / "cv.txt";
  // Nothing moves on disk: cv.txt stays in its old folder, and the call is expected to succeed on
  // the store's records alone.
  auto renamed = rename_tracked_file(*store_, inside, moved);
  ASSERT_TRUE(renamed) << renamed.error().chain();
  EXPECT_TRUE(*renamed);
  auto live = list_live_paths(*store_);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].native(), moved.native());

  auto marked = record_deletion_marker(*store_, moved);
  ASSERT_TRUE(marked) << marked.error().chain();
  EXPECT_TRUE(*marked);
  live = list_live_paths(*store_);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->empty());
}

TEST_F(ByteNamesTest, TheShownTextFindsTheFileCapturedLast) {
  const fs::path first = write_file("caf\xe9.txt", "first");
  const fs::path second = write_file("caf\xe8.txt", "second");
  const fs::path own = write_file("notes.txt", "own");
  const VersionRecord a = captured(first);
  const VersionRecord b = captured(second);
  // Captured last of all, but its shown text differs, so it must not win over second.
  captured(own);

  // Both names look like "caf\uFFFD.txt"; the one captured last is meant.
  EXPECT_EQ(find(path_display(first)), b.logical_file_id.to_string());
  // The content has to change, or the capture would record no version and the file would not
  // become the newest.
  captured(write_file("caf\xe9.txt", "first, changed"));
  EXPECT_EQ(find(path_display(first)), a.logical_file_id.to_string());
  EXPECT_EQ(find((src_ / "other\uFFFD.txt").string()), std::nullopt);
}

TEST_F(ByteNamesTest, TheShownTextReadsOnlyPathsSharingItsWellFormedBeginning) {
  const fs::path latin = write_file("caf\xe9-\uEF80.txt", "latin");
  // This name is valid UTF-8 and shows as itself, while the lone byte 0xE9 in latin shows as
  // U+FFFD, so the two texts coincide.
  const fs::path replaced = write_file("caf\uFFFD-\uEF80.txt", "a real U+FFFD");
  const fs::path plain = write_file("plain-\uEF80.txt", "plain");
  const VersionRecord a = captured(latin);
  const VersionRecord b = captured(replaced);
  const VersionRecord c = captured(plain);
  {
    // A row no lookup can read: outside the range it must never be met.
    auto connection = store_->lock();
    // X'FF' is a BLOB, which SQLite sorts after every TEXT value: a bounded range of text paths
    // ends before it, while a scan of the whole table would reach it.
    ASSERT_TRUE(
        connection->db.exec("INSERT INTO logical_files(id, current_path, deleted, created_at) "
                            "VALUES ('0f8fad5b-d9cb-469f-a165-70867728950e', X'FF', 0, "
                            "'2020-01-01T00:00:00+00:00')"));
  }

  EXPECT_EQ(find(path_display(plain)), c.logical_file_id.to_string());
  // Both show as "caf\uFFFD-\uEF80.txt"; the one captured last is meant.
  EXPECT_EQ(find(path_display(latin)), b.logical_file_id.to_string());
  captured(write_file("caf\xe9-\uEF80.txt", "latin, changed"));
  // The text equals the real name of replaced, yet latin wins: the later capture decides, not an
  // exact match.
  EXPECT_EQ(find(path_display(replaced)), a.logical_file_id.to_string());
  // A shared beginning only narrows the search; the whole shown text has to match.
  EXPECT_EQ(find((src_ / "plain-").string()), std::nullopt);
}

}  // namespace
}  // namespace tidewell::storage
