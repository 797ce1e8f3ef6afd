// Files whose names are not UTF-8 (legal on Linux: a name is bytes) through a
// whole engine: each change is recorded under the file's own bytes, renames
// keep one history, and the stored content comes back whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_end_to_end_support.h"
#include "tidewell/storage/capture.h"

namespace tidewell::engine {
namespace {

using ::testing::ElementsAre;
using testing_support::EngineEndToEndTest;
using testing_support::eventually;
using testing_support::hash_of;
using testing_support::history_of;
using testing_support::live_paths;
using testing_support::write_file;

TEST_F(EngineEndToEndTest, ALatin1NamedFileKeepsOneHistoryUnderItsOwnBytes) {
  start();
  const fs::path cafe = in("caf\xe9.txt");
  write_file(cafe, "first");
  ASSERT_TRUE(eventually([&] { return versions_of(cafe) == 1; }));
  write_file(cafe, "second");
  ASSERT_TRUE(eventually([&] { return versions_of(cafe) == 2; }));
  EXPECT_EQ(restored(cafe), "second");
  const Uuid id = logical_id(cafe);

  const fs::path renamed = in("r\xe9sum\xe9-\x01.txt");
  fs::rename(cafe, renamed);
  ASSERT_TRUE(eventually([&] { return live_paths(*folders_.store) == std::vector{renamed}; }));
  EXPECT_EQ(logical_id(renamed), id);
  EXPECT_EQ(history_of(*folders_.store, renamed).front().path.native(), cafe.native());

  fs::remove(renamed);
  ASSERT_TRUE(eventually([&] { return newest_is_marker(renamed); }));
  EXPECT_TRUE(live_paths(*folders_.store).empty());
}

TEST_F(EngineEndToEndTest, AFolderNamedInLatin1MovesItsFilesHistories) {
  const std::string longest(255, '\xe9');
  write_file(in("d\xe9j\xe0/" + longest), "deep inside");
  start();
  request_rescan(*engine_);  // the walk of a recovery rescan finds it
  ASSERT_TRUE(eventually([&] { return versions_of(in("d\xe9j\xe0/" + longest)) == 1; }))
      << engine_degraded_reason(*engine_).value_or("no degradation");
  const Uuid id = logical_id(in("d\xe9j\xe0/" + longest));

  fs::rename(in("d\xe9j\xe0"), in("d\xe9plac\xe9"));
  const fs::path moved = in("d\xe9plac\xe9/" + longest);
  ASSERT_TRUE(eventually([&] { return live_paths(*folders_.store) == std::vector{moved}; }));
  EXPECT_EQ(logical_id(moved), id);
  EXPECT_EQ(restored(moved), "deep inside");
  EXPECT_EQ(history_of(*folders_.store, moved).front().file_hash, hash_of("deep inside"));
}

TEST_F(EngineEndToEndTest, ANameDeletedWhileNoEngineRanIsMarkedBesideItsOneByteNeighbour) {
  const fs::path e9 = in("caf\xe9.txt");
  const fs::path e8 = in("caf\xe8.txt");
  write_file(e9, "gone while stopped");
  write_file(e8, "still here");
  ASSERT_TRUE(storage::capture_version(*folders_.store, e9));
  ASSERT_TRUE(storage::capture_version(*folders_.store, e8));
  fs::remove(e9);

  start();
  request_rescan(*engine_);
  ASSERT_TRUE(eventually([&] { return newest_is_marker(e9); }));
  EXPECT_EQ(live_paths(*folders_.store), std::vector{e8});
  EXPECT_EQ(restored(e8), "still here");
}

TEST_F(EngineEndToEndTest, AnExcludedNameLeavesItsOneByteNeighbourProtected) {
  const fs::path e9 = in("caf\xe9");
  const fs::path e8 = in("caf\xe8");
  write_file(e9 / "walked.txt", "excluded");
  write_file(e8 / "walked.txt", "protected");
  start({e9});
  request_rescan(*engine_);  // the walk meets both folders
  ASSERT_TRUE(eventually([&] { return versions_of(e8 / "walked.txt") == 1; }));

  write_file(e9 / "changed.txt", "excluded");
  write_file(e8 / "changed.txt", "protected");
  ASSERT_TRUE(eventually([&] { return versions_of(e8 / "changed.txt") == 1; }));
  engine_.reset();  // the flush leaves nothing still on its way
  EXPECT_EQ(live_paths(*folders_.store), (std::vector{e8 / "changed.txt", e8 / "walked.txt"}));
}

}  // namespace
}  // namespace tidewell::engine
