// The store's live files below a folder, over a real store: the index range
// must take exactly the folder's own files, whatever sorts next to them.
#include "tracked_below.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_support.h"
#include "tidewell/storage/renames.h"

namespace tidewell::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::StoreFolders;

TEST(LivePathsBelowTest, TakesTheFolderContentsAndNothingThatSortsBesideThem) {
  StoreFolders folders;
  // '-' and '.' sort before the separator, '0' right after it.
  for (const char* name : {"d/f", "d/sub/g", "d/gone", "d-x/f", "d.txt", "d0/f", "dd/f"}) {
    folders.track(folders.in(name));
  }
  ASSERT_TRUE(storage::record_deletion_marker(*folders.store, folders.in("d/gone")));

  auto below = live_paths_below(*folders.store, folders.in("d"));
  ASSERT_TRUE(below) << below.error().chain();
  EXPECT_THAT(*below, ElementsAre(folders.in("d/f"), folders.in("d/sub/g")));

  // Given with a trailing separator or a "." part, the folder is the same one.
  auto again = live_paths_below(*folders.store, folders.in("d/./"));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, *below);

  auto file = live_paths_below(*folders.store, folders.in("d.txt"));
  ASSERT_TRUE(file) << file.error().chain();
  EXPECT_THAT(*file, IsEmpty());
}

TEST(LivePathsBelowTest, AStoreThatFoldsLetterCaseFindsEverySpelling) {
  StoreFolders folders;
  storage::StoreOptions options;
  options.fold_case = true;
  auto store = storage::open_store(folders.tmp / "folding", options);
  ASSERT_TRUE(store) << store.error().chain();
  testing_support::write_file(folders.in("Docs/a.txt"), "a");
  testing_support::write_file(folders.in("docs2/b.txt"), "b");
  ASSERT_TRUE(storage::capture_version(**store, folders.in("Docs/a.txt")));
  ASSERT_TRUE(storage::capture_version(**store, folders.in("docs2/b.txt")));

  auto below = live_paths_below(**store, folders.in("DOCS"));
  ASSERT_TRUE(below) << below.error().chain();
  EXPECT_THAT(*below, ElementsAre(folders.in("Docs/a.txt")));
}

}  // namespace
}  // namespace tidewell::engine
