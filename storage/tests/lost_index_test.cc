#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {
namespace {

std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The program stopped (its connection is never closed: the log and its index
// stay), then its version index was lost in one of these ways. The next open
// must neither start an empty history in silence nor leave the earlier objects
// unseen in the new store: they go aside, untouched, and the store says where.
TEST_F(StoreTest, ALostIndexSetsTheEarlierStoreAsideAndSaysSo) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& database)> lose;
  };
  const Case cases[] = {
      {"deleted, its log and index left", [](const fs::path& db) { fs::remove(db); }},
      {"deleted with its log and index",
       [](const fs::path& db) {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
       }},
      {"truncated to nothing", [](const fs::path& db) { fs::resize_file(db, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    fs::remove_all(root_);
    open();
    for (int i = 0; i < 40; ++i) {
      // Appended, not "f" + to_string: GCC 12 at -O3 warns falsely about the latter.
      std::string name = "f";
      name += std::to_string(i);
      const fs::path file = write_file(name, std::string(3000 + i, 'a' + i % 26));
      auto captured = capture_version(*store_, file);
      ASSERT_TRUE(captured) << captured.error().chain();
    }
    const std::vector<std::string> objects_before = object_files();
    ASSERT_FALSE(objects_before.empty());
    // Moved, not copied: the log is checkpointed into the database and kept.
    ASSERT_TRUE(inspect().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    store_.reset();

    c.lose(root_ / kMetadataFileName);
    open();

    const fs::path aside = root_ / "set-aside-1";
    ASSERT_TRUE(store_->recovery_note().has_value());
    const std::string& note = *store_->recovery_note();
    EXPECT_NE(note.find("set aside unchanged in " + aside.string()), std::string::npos) << note;
    EXPECT_EQ(files_below(aside / "objects"), objects_before);
    EXPECT_TRUE(object_files().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 0);

    // The new store works, and once it holds its own index, says nothing more.
    auto captured = capture_version(*store_, src_ / "f1");
    ASSERT_TRUE(captured) << captured.error().chain();
    open();
    EXPECT_FALSE(store_->recovery_note().has_value()) << *store_->recovery_note();
    EXPECT_EQ(count("SELECT COUNT(*) FROM versions"), 1);
    EXPECT_FALSE(fs::exists(root_ / "set-aside-2"));
  }
}

// The note names the folder as it is, also when the data root's name is beyond
// ASCII (a user's own name, say).
TEST_F(StoreTest, TheNoteNamesADataRootBeyondAsciiAsItIs) {
  store_.reset();
  root_ = dir_ / path_from_bytes("Zeit-\u00E4\u20AC\U0001F600");
  open();
  auto captured = capture_version(*store_, write_file("f", std::string(4000, 'f')));
  ASSERT_TRUE(captured) << captured.error().chain();
  store_.reset();
  fs::remove(root_ / kMetadataFileName);
  open();
  ASSERT_TRUE(store_->recovery_note().has_value());
  const std::string& note = *store_->recovery_note();
  EXPECT_NE(note.find("set aside unchanged in " + path_bytes(root_ / "set-aside-1")),
            std::string::npos)
      << note;
}

// What is not a lost index: a new data root, and an empty object folder under
// a new database.
TEST_F(StoreTest, ANewOrEmptyStoreSetsNothingAside) {
  for (bool objects_folder_first : {false, true}) {
    SCOPED_TRACE(objects_folder_first);
    store_.reset();
    fs::remove_all(root_);
    if (objects_folder_first) fs::create_directories(root_ / "objects");
    open();
    EXPECT_FALSE(store_->recovery_note().has_value());
    EXPECT_FALSE(fs::exists(root_ / "set-aside-1"));
  }
}

// A second loss finds the first folder taken and uses the next one; nothing of
// the first is touched.
TEST_F(StoreTest, EachLossGoesToAFolderOfItsOwn) {
  for (int round = 1; round <= 2; ++round) {
    const fs::path file = write_file("round" + std::to_string(round), std::string(5000, 'r'));
    ASSERT_TRUE(capture_version(*store_, file));
    store_.reset();
    fs::remove(root_ / kMetadataFileName);
    open();
    ASSERT_TRUE(store_->recovery_note().has_value());
    EXPECT_NE(store_->recovery_note()->find("set-aside-" + std::to_string(round)),
              std::string::npos);
  }
  EXPECT_EQ(files_below(root_ / "set-aside-1" / "objects").size(), 1u);
  EXPECT_EQ(files_below(root_ / "set-aside-2" / "objects").size(), 1u);
}

}  // namespace
}  // namespace tidewell::storage::testing
