// Files with names beyond ASCII through a whole engine: on Linux names that are
// not UTF-8 (legal there: a name is bytes), on Windows the same letters as
// UTF-16 text. Each change is recorded under the file's own name, renames keep
// one history, and the stored content comes back whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_end_to_end_support.h"
#include "tidewell/common/path_bytes.h"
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

const std::string& kE9 = testing_support::kEAcute;
const std::string& kE8 = testing_support::kEGrave;
const std::string& kA = testing_support::kAGrave;
// A character no keyboard types into a name: a control character where the
// system allows one.
#ifdef _WIN32
const std::string kOdd = "\u2603";
#else
const std::string kOdd = "\x01";
#endif

TEST_F(EngineEndToEndTest, ALatin1NamedFileKeepsOneHistoryUnderItsOwnBytes) {
  start();
  const fs::path cafe = in(path_from_bytes("caf" + kE9 + ".txt"));
  write_file(cafe, "first");
  ASSERT_TRUE(eventually([&] { return versions_of(cafe) == 1; }));
  write_file(cafe, "second");
  ASSERT_TRUE(eventually([&] { return versions_of(cafe) == 2; }));
  EXPECT_EQ(restored(cafe), "second");
  const Uuid id = logical_id(cafe);

  const fs::path renamed = in(path_from_bytes("r" + kE9 + "sum" + kE9 + "-" + kOdd + ".txt"));
  fs::rename(cafe, renamed);
  ASSERT_TRUE(eventually([&] { return live_paths(*folders_.store) == std::vector{renamed}; }));
  EXPECT_EQ(logical_id(renamed), id);
  EXPECT_EQ(history_of(*folders_.store, renamed).front().path.native(), cafe.native());

  fs::remove(renamed);
  ASSERT_TRUE(eventually([&] { return newest_is_marker(renamed); }));
  EXPECT_TRUE(live_paths(*folders_.store).empty());
}

TEST_F(EngineEndToEndTest, AFolderNamedInLatin1MovesItsFilesHistories) {
  // The longest name the system allows: 255 bytes on Linux, 255 UTF-16 units
  // on Windows, but Wine keeps names as UTF-8 in a Linux folder.
  int letters = 255;
#ifdef _WIN32
  if (platform::testing::running_under_wine()) letters = 255 / 2;
#endif
  std::string longest;
  for (int i = 0; i < letters; ++i) longest += kE9;
  const fs::path folder = in(path_from_bytes("d" + kE9 + "j" + kA));
  write_file(folder / path_from_bytes(longest), "deep inside");
  start();
  request_rescan(*engine_);  // the walk of a recovery rescan finds it
  ASSERT_TRUE(eventually([&] { return versions_of(folder / path_from_bytes(longest)) == 1; }))
      << engine_degraded_reason(*engine_).value_or("no degradation");
  const Uuid id = logical_id(folder / path_from_bytes(longest));

  const fs::path moved_folder = in(path_from_bytes("d" + kE9 + "plac" + kE9));
  fs::rename(folder, moved_folder);
  const fs::path moved = moved_folder / path_from_bytes(longest);
  ASSERT_TRUE(eventually([&] { return live_paths(*folders_.store) == std::vector{moved}; }));
  EXPECT_EQ(logical_id(moved), id);
  EXPECT_EQ(restored(moved), "deep inside");
  EXPECT_EQ(history_of(*folders_.store, moved).front().file_hash, hash_of("deep inside"));
}

TEST_F(EngineEndToEndTest, ANameDeletedWhileNoEngineRanIsMarkedBesideItsOneByteNeighbour) {
  const fs::path e9 = in(path_from_bytes("caf" + kE9 + ".txt"));
  const fs::path e8 = in(path_from_bytes("caf" + kE8 + ".txt"));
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
  const fs::path e9 = in(path_from_bytes("caf" + kE9));
  const fs::path e8 = in(path_from_bytes("caf" + kE8));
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
