// Renames and moves of files and folders, told to a whole engine with the real
// notifier: each story must end with the histories a user would expect (one
// logical file per history, at its current path, deletion markers where files
// left protection), and the renamed files must restore byte for byte. The end
// state is checked again after the engine stops, so that nothing recorded late
// (a marker, a second history) goes unseen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine_end_to_end_support.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing_support::a_step_ends_after;
using testing_support::EngineEndToEndTest;
using testing_support::eventually;
using testing_support::history_of;
using testing_support::write_file;

using Files = std::vector<std::string>;

class EngineRenameTest : public EngineEndToEndTest {
 protected:
  // Writes the files and waits until the engine has captured each of them.
  void write_and_capture(const std::vector<std::pair<fs::path, std::string>>& files) {
    Files expected;
    for (const auto& [path, content] : files) {
      write_file(in(path), content);
      expected.push_back(path.string() + " live");
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(eventually([&] { return logical_files() == expected; }))
        << ::testing::PrintToString(logical_files());
  }

  // Waits until the store holds exactly these logical files, then stops the
  // engine (its last flush included) and expects them still.
  void expect_files_settle_as(const Files& expected) {
    EXPECT_TRUE(eventually([&] { return logical_files() == expected; }))
        << ::testing::PrintToString(logical_files());
    engine_.reset();
    EXPECT_THAT(logical_files(), ElementsAreArray(expected));
  }

  fs::path outside(const fs::path& rest) const { return folders_.tmp / "outside" / rest; }
};

TEST_F(EngineRenameTest, AFolderRenamedInPlaceTakesEveryHistoryAlong) {
  start();
  write_and_capture({{"d/f", "x"}, {"d/sub/g", "nested"}});
  const Uuid f_id = logical_id(in("d/f"));
  const Uuid g_id = logical_id(in("d/sub/g"));

  fs::rename(in("d"), in("d2"));
  expect_files_settle_as({"d2/f live", "d2/sub/g live"});
  EXPECT_EQ(logical_id(in("d2/f")), f_id);
  EXPECT_EQ(logical_id(in("d2/sub/g")), g_id);
  EXPECT_EQ(versions_of(in("d2/f")), 1u);
  EXPECT_EQ(versions_of(in("d2/sub/g")), 1u);
  EXPECT_EQ(restored(in("d2/f")), "x");
  EXPECT_EQ(restored(in("d2/sub/g")), "nested");
}

TEST_F(EngineRenameTest, AFolderMovedToAnotherFolderKeepsItsHistories) {
  start();
  write_and_capture({{"d/f", "moved deeper"}, {"other/keep", "stays"}});
  const Uuid id = logical_id(in("d/f"));

  fs::rename(in("d"), in("other/d"));
  expect_files_settle_as({"other/d/f live", "other/keep live"});
  EXPECT_EQ(logical_id(in("other/d/f")), id);
  EXPECT_EQ(restored(in("other/d/f")), "moved deeper");
}

TEST_F(EngineRenameTest, AFolderMovedOutOfProtectionGivesItsFilesDeletionMarkers) {
  start({in("excluded")});
  fs::create_directories(outside(""));
  fs::create_directories(in("excluded"));
  fs::create_directories(in("node_modules"));
  write_and_capture({{"a/f", "a"}, {"b/f", "b"}, {"c/f", "c"}, {"c/sub/g", "g"}});

  // Out of every root, into an excluded folder, into an ignored one.
  fs::rename(in("a"), outside("a"));
  fs::rename(in("b"), in("excluded/b"));
  fs::rename(in("c"), in("node_modules/c"));
  expect_files_settle_as({"a/f deleted", "b/f deleted", "c/f deleted", "c/sub/g deleted"});
  for (const char* path : {"a/f", "b/f", "c/f", "c/sub/g"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(newest_is_marker(in(path)));
    EXPECT_EQ(versions_of(in(path)), 2u);
  }
}

TEST_F(EngineRenameTest, AFolderMovedInIsCapturedWhole) {
  write_file(outside("d/f"), "from outside");
  write_file(outside("d/sub/g"), "nested outside");
  write_file(in("node_modules/e/f"), "from an ignored folder");
  start();

  fs::rename(outside("d"), in("d"));
  fs::rename(in("node_modules/e"), in("e"));
  expect_files_settle_as({"d/f live", "d/sub/g live", "e/f live"});
  EXPECT_EQ(restored(in("d/f")), "from outside");
  EXPECT_EQ(restored(in("d/sub/g")), "nested outside");
  EXPECT_EQ(restored(in("e/f")), "from an ignored folder");
}

TEST_F(EngineRenameTest, AFolderRenamedRightAfterItsFileWasWrittenStillCapturesIt) {
  start();
  write_file(in("n/f"), "y");
  // Before the file could settle, well inside the quiet period, once the
  // engine has had a pass to take in the write.
  ASSERT_TRUE(a_step_ends_after(control_->passes, 200ms));
  fs::rename(in("n"), in("n2"));
  expect_files_settle_as({"n2/f live"});
  EXPECT_EQ(versions_of(in("n2/f")), 1u);
  EXPECT_EQ(restored(in("n2/f")), "y");
}

// The file is written again right after its move, before the move settled.
struct EditAfterMove {
  const char* name;
  fs::path file;       // written and captured first
  fs::path moved, to;  // then this (the file or its folder) is renamed
  fs::path file_now;   // and the file written again here
  Files expected;
};

void PrintTo(const EditAfterMove& story, std::ostream* out) { *out << story.name; }

class EditAfterMoveTest : public EngineRenameTest,
                          public ::testing::WithParamInterface<EditAfterMove> {};

TEST_P(EditAfterMoveTest, AFileEditedRightAfterItsMoveContinuesItsHistory) {
  const EditAfterMove& story = GetParam();
  start();
  write_and_capture({{story.file, "first"}});
  const Uuid id = logical_id(in(story.file));

  fs::rename(in(story.moved), in(story.to));
  write_file(in(story.file_now), "first and second");
  ASSERT_TRUE(eventually([&] { return versions_of(in(story.file_now)) == 2; }));
  expect_files_settle_as(story.expected);
  const auto history = history_of(*folders_.store, in(story.file_now));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].logical_file_id, id);
  EXPECT_FALSE(history[0].is_deleted);
  EXPECT_EQ(history[0].path, in(story.file_now));
  EXPECT_EQ(history[1].path, in(story.file));
  EXPECT_EQ(restored(in(story.file_now)), "first and second");
}

INSTANTIATE_TEST_SUITE_P(
    Stories, EditAfterMoveTest,
    ::testing::Values(EditAfterMove{"InARenamedFolder", "d/f", "d", "d2", "d2/f", {"d2/f live"}},
                      EditAfterMove{
                          "ARenamedFile", "a.txt", "a.txt", "b.txt", "b.txt", {"b.txt live"}}),
    [](const ::testing::TestParamInfo<EditAfterMove>& story) { return story.param.name; });

// Each rename follows the last at once, well inside the pairing window.
struct RenameChain {
  const char* name;
  std::vector<std::pair<fs::path, std::string>> files;  // written and captured first
  std::vector<fs::path> names;                          // renamed along these, in order
  Files expected;
  std::vector<std::pair<fs::path, std::string>> contents;  // restored at the end
};

void PrintTo(const RenameChain& chain, std::ostream* out) { *out << chain.name; }

class RenameChainTest : public EngineRenameTest,
                        public ::testing::WithParamInterface<RenameChain> {};

TEST_P(RenameChainTest, QuickRenamesEndAsOneHistoryAtTheLastName) {
  const RenameChain& chain = GetParam();
  start();
  write_and_capture(chain.files);
  std::vector<Uuid> ids;
  for (const auto& [path, content] : chain.files) ids.push_back(logical_id(in(path)));

  for (size_t i = 0; i + 1 < chain.names.size(); ++i) {
    fs::rename(in(chain.names[i]), in(chain.names[i + 1]));
  }
  expect_files_settle_as(chain.expected);
  for (size_t i = 0; i < chain.contents.size(); ++i) {
    const fs::path& path = chain.contents[i].first;
    SCOPED_TRACE(path.string());
    EXPECT_EQ(logical_id(in(path)), ids[i]);
    EXPECT_EQ(versions_of(in(path)), 1u);
    EXPECT_EQ(restored(in(path)), chain.contents[i].second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, RenameChainTest,
    ::testing::Values(
        RenameChain{"TwoFileRenames", {{"s", "S"}}, {"s", "s2", "s3"}, {"s3 live"}, {{"s3", "S"}}},
        RenameChain{
            "ThreeFileRenames", {{"s", "S"}}, {"s", "s2", "s3", "s4"}, {"s4 live"}, {{"s4", "S"}}},
        RenameChain{
            "RenamedBackToItsFirstName", {{"s", "S"}}, {"s", "s2", "s"}, {"s live"}, {{"s", "S"}}},
        RenameChain{"TwoFolderRenames",
                    {{"d/f", "F"}, {"d/sub/g", "G"}},
                    {"d", "d2", "d3"},
                    {"d3/f live", "d3/sub/g live"},
                    {{"d3/f", "F"}, {"d3/sub/g", "G"}}}),
    [](const ::testing::TestParamInfo<RenameChain>& chain) { return chain.param.name; });

#ifndef _WIN32
// A release folder swapped the usual way: the folder is renamed and its old
// name made, at once, a link (to elsewhere, or to the renamed folder itself) or
// a new folder. The rename keeps the histories as a plain rename does; a link
// is never followed, so nothing below it is captured or taken for deleted.
struct SwappedFolder {
  const char* name;
  // Makes the old name again; the outside folder is given for a link target.
  void (*replace)(const fs::path& old_name, const fs::path& outside);
  Files expected;
};

void PrintTo(const SwappedFolder& story, std::ostream* out) { *out << story.name; }

class SwappedFolderTest : public EngineRenameTest,
                          public ::testing::WithParamInterface<SwappedFolder> {};

TEST_P(SwappedFolderTest, TheRenamedFolderKeepsItsHistoriesAndTheNewOldNameIsJudgedOnItsOwn) {
  const SwappedFolder& story = GetParam();
  write_file(outside("target/elsewhere.txt"), "not ours");
  start();
  write_and_capture({{"w/f1.txt", "v1"}, {"w/f2.txt", "two"}});
  const Uuid f1 = logical_id(in("w/f1.txt"));
  const Uuid f2 = logical_id(in("w/f2.txt"));

  fs::rename(in("w"), in("w.old"));
  story.replace(in("w"), outside("target"));
  write_file(in("w.old/f1.txt"), "v2");
  ASSERT_TRUE(eventually([&] { return versions_of(in("w.old/f1.txt")) == 2; }))
      << ::testing::PrintToString(logical_files());
  expect_files_settle_as(story.expected);
  EXPECT_EQ(logical_id(in("w.old/f1.txt")), f1);
  EXPECT_EQ(logical_id(in("w.old/f2.txt")), f2);
  EXPECT_EQ(versions_of(in("w.old/f2.txt")), 1u);
  EXPECT_EQ(restored(in("w.old/f1.txt")), "v2");
  EXPECT_EQ(restored(in("w.old/f2.txt")), "two");

  // A restart's rescan finds the same: no second history, nothing deleted.
  start();
  engine_.reset();
  EXPECT_THAT(logical_files(), ElementsAreArray(story.expected));
  EXPECT_EQ(logical_id(in("w.old/f1.txt")), f1);
}

INSTANTIATE_TEST_SUITE_P(
    Stories, SwappedFolderTest,
    ::testing::Values(SwappedFolder{"ALinkToAFolderOutside",
                                    [](const fs::path& old_name, const fs::path& outside) {
                                      fs::create_directory_symlink(outside, old_name);
                                    },
                                    {"w.old/f1.txt live", "w.old/f2.txt live"}},
                      SwappedFolder{"ALinkToTheRenamedFolder",
                                    [](const fs::path& old_name, const fs::path&) {
                                      fs::create_directory_symlink("w.old", old_name);
                                    },
                                    {"w.old/f1.txt live", "w.old/f2.txt live"}},
                      SwappedFolder{"ALinkToAFile",
                                    [](const fs::path& old_name, const fs::path& outside) {
                                      fs::create_symlink(outside / "elsewhere.txt", old_name);
                                    },
                                    {"w.old/f1.txt live", "w.old/f2.txt live"}},
                      SwappedFolder{"ANewFolderWithAFile",
                                    [](const fs::path& old_name, const fs::path&) {
                                      write_file(old_name / "new.txt", "new");
                                    },
                                    {"w.old/f1.txt live", "w.old/f2.txt live", "w/new.txt live"}}),
    [](const ::testing::TestParamInfo<SwappedFolder>& story) { return story.param.name; });
#endif

// Restores the working folder when the test ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(before_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path before_;
};

TEST_F(EngineRenameTest, RelativeRootsPairRenamesAndDeletionsAsAbsoluteOnesDo) {
  WorkingFolder working(folders_.tmp.path());
  start_over({"root"}, {"root/excluded"}, "data");
  write_and_capture({{"a", "A"}, {"b", "B"}});
  const Uuid id = logical_id(in("a"));

  fs::rename(in("a"), in("a2"));
  fs::remove(in("b"));
  write_file(in("excluded/x"), "never captured");
  expect_files_settle_as({"a2 live", "b deleted"});
  EXPECT_EQ(logical_id(in("a2")), id);
  EXPECT_EQ(restored(in("a2")), "A");
  EXPECT_TRUE(newest_is_marker(in("b")));
}

}  // namespace
}  // namespace tidewell::engine
