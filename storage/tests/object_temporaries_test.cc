#include "tidewell/storage/object_temporaries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage::testing {
namespace {

using ::testing::ElementsAreArray;

const std::string kHash = "ab" + std::string(62, 'c');
const std::string kUuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";

TEST(ObjectTemporaryNameTest, OnlyTheStoresOwnNamesInAPrefixFolderAreTemporaries) {
  struct Case {
    const char* folder;
    std::string name;
    bool temporary;
  } cases[] = {
      {"ab", "." + kHash + ".zst." + kUuid + ".tmp", true},
      {"ab", ".tidewell-restore-" + kUuid + ".tmp", true},
      {"ab", ".object." + kUuid + ".tmp", true},
      {"__", ".object." + kUuid + ".tmp", true},
      {"__", "." + kHash + ".zst." + kUuid + ".tmp", true},
      // Not ours, or not where ours go.
      {"cd", "." + kHash + ".zst." + kUuid + ".tmp", false},
      {"objects", ".tidewell-restore-" + kUuid + ".tmp", false},
      {"AB", ".tidewell-restore-" + kUuid + ".tmp", false},
      {"ab", kHash + ".zst", false},
      {"ab", "." + kHash + ".zst.tmp", false},
      {"ab", "." + kHash.substr(1) + ".zst." + kUuid + ".tmp", false},
      {"ab", "." + kHash + ".zst." + kUuid.substr(1) + ".tmp", false},
      {"ab", ".tidewell-restore-" + kUuid + ".tmp.tmp", false},
      {"ab", ".tidewell-restore-draft.tmp", false},
      {"ab", ".notes.tmp", false},
      {"ab", "notes.tmp", false},
      {"ab", ".OBJECT." + kUuid + ".tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
    EXPECT_EQ(is_object_temporary(c.folder, c.name), c.temporary);
  }
}

// A writer killed mid-object leaves its temporary; the store's next open finds
// no other user of the store and removes it, but only then, and only names of
// its own forms.
TEST_F(StoreTest, AStoreOpenedAloneRemovesTheTemporariesACrashedWriterLeft) {
  const fs::path prefix = root_ / kObjectsDirName / "ab";
  fs::create_directories(prefix);
  const std::vector<std::string> ours = {"." + kHash + ".zst." + kUuid + ".tmp",
                                         ".tidewell-restore-" + kUuid + ".tmp"};
  const std::vector<std::string> kept = {".notes.tmp", "notes.tmp", kHash + ".zst"};
  for (const auto& name : ours) write_file(prefix / name, "partial");
  for (const auto& name : kept) write_file(prefix / name, "someone else's");
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(prefix)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> all = ours;
  all.insert(all.end(), kept.begin(), kept.end());
  std::sort(all.begin(), all.end());

  // This process has the store open already: its writers may be mid-object.
  auto second = open_store(root_);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_THAT(names(), ElementsAreArray(all));

  second->reset();
  store_.reset();
  open();
  std::vector<std::string> left = kept;
  std::sort(left.begin(), left.end());
  EXPECT_THAT(names(), ElementsAreArray(left));
  // The store still opens when another handle comes while this one holds it.
  auto third = open_store(root_);
  ASSERT_TRUE(third) << third.error().chain();
}

}  // namespace
}  // namespace tidewell::storage::testing
