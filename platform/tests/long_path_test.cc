/*
 * Checks that metadata, reading, walking and canonicalising work on paths that are too long for a
 * single system call. The fixture builds a chain of folders past PATH_MAX and keeps a descriptor
 * of the deepest one, through which the tests create files and links by short relative names. The
 * calls under test then get the full long path, and their results are compared with those a short
 * path would give, errno values included. The descriptor has to be closed and the tree emptied
 * before the temporary folder goes.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tidewell/platform/file.h"
#include "tidewell/platform/paths.h"
#include "tidewell/platform/testing/deep_folders.h"
#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/platform/walker.h"

namespace tidewell::platform {
namespace {

// Paths longer than PATH_MAX are legal on Linux; one system call cannot take
// them, but the reading calls and the walker reach them folder by folder.
class LongPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 20 levels of 250-character names: about 5,000 characters below dir_.
    auto deep = testing::make_deep_folder(dir_, 20, std::string(250, 'n'));
    ASSERT_TRUE(deep) << deep.error().chain();
    deep_ = std::move(*deep);
    // PATH_MAX is 4096 on Linux, and 20 names of 250 characters with their separators come to
    // 5,020. The check stops the tests from passing on a path that is no longer too long.
    ASSERT_GE(deep_.path.native().size(), static_cast<size_t>(PATH_MAX));
    ASSERT_TRUE(testing::write_file_in(deep_.fd.get(), "leaf", "deep content"));
    // The target is relative to the folder holding the link, so it stays short and resolves at any
    // depth.
    ASSERT_EQ(::symlinkat("leaf", deep_.fd.get(), "link"), 0);
  }
  // Runs while folder_ still exists, so the deep tree is emptied by a helper that copes with its
  // length before the temporary folder is destroyed.
  void TearDown() override {
    deep_.fd = UniqueFd();
    EXPECT_TRUE(testing::remove_inside(dir_));
  }

  const testing::TempFolder folder_{"tidewell-long-path"};
  const fs::path dir_ = folder_.path();
  testing::DeepFolder deep_;
};

TEST_F(LongPathTest, MetadataOfAPathLongerThanPathMaxIsRead) {
  const fs::path leaf = deep_.path / "leaf";
  const fs::path link = deep_.path / "link";
  auto by_path = stat_path(leaf);
  ASSERT_TRUE(by_path) << by_path.error().chain();
  EXPECT_EQ(by_path->type, FileType::kRegular);
  EXPECT_EQ(by_path->size, 12u);

  // The same file reached through the link: an equal inode shows that the last name was followed.
  // The lstat_path call below must stop at the link instead.
  auto by_text = stat_path_text(link.c_str());
  ASSERT_TRUE(by_text) << by_text.error().chain();
  EXPECT_EQ(by_text->type, FileType::kRegular);
  EXPECT_EQ(by_text->inode, by_path->inode);

  auto link_itself = lstat_path(link);
  ASSERT_TRUE(link_itself) << link_itself.error().chain();
  EXPECT_EQ(link_itself->type, FileType::kSymlink);

  auto folder = lstat_path(deep_.path);
  ASSERT_TRUE(folder) << folder.error().chain();
  EXPECT_EQ(folder->type, FileType::kDirectory);
}

TEST_F(LongPathTest, AFileAtAPathLongerThanPathMaxIsReadWhole) {
  auto opened = open_for_read_with_metadata(deep_.path / "leaf");
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(opened->metadata.size, 12u);

  auto bytes = read_file(deep_.path / "link");
  ASSERT_TRUE(bytes) << bytes.error().chain();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "deep content");
}

TEST_F(LongPathTest, AFolderLongerThanPathMaxIsWalkedFromItself) {
  std::vector<std::pair<fs::path, FileType>> seen;
  auto walked = walk_tree(deep_.path, [&](const WalkEntry& entry) {
    EXPECT_FALSE(entry.error) << entry.error->chain();
    seen.emplace_back(entry.path(), entry.type);
    return WalkAction::kContinue;
  });
  ASSERT_TRUE(walked) << walked.error().chain();
  // Compares the whole sequence, so it also fixes that the starting folder is not an entry, that
  // leaf comes before link, and that the link is reported as itself and not followed.
  EXPECT_EQ(seen, (std::vector<std::pair<fs::path, FileType>>{
                      {deep_.path / "leaf", FileType::kRegular},
                      {deep_.path / "link", FileType::kSymlink}}));
}

TEST_F(LongPathTest, WhatALongPathLacksIsReportedAsTheSystemSaysIt) {
  // Linux allows 255 bytes in one name. The 300 character name breaks that rule below the deep
  // folder; the name of PATH_MAX + 10 characters sits directly in dir_ and has no separator at
  // which it could be split into shorter steps.
  const struct {
    const char* label;
    fs::path path;
    int errno_value;
  } cases[] = {
      {"a missing file", deep_.path / "missing", ENOENT},
      {"a missing folder on the way", deep_.path / "missing" / "leaf", ENOENT},
      {"a file taken for a folder", deep_.path / "leaf" / "x", ENOTDIR},
      {"one name longer than any name may be", deep_.path / std::string(300, 'x'), ENAMETOOLONG},
      {"one name longer than a whole path", dir_ / std::string(PATH_MAX + 10, 'y'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto by_path = stat_path(c.path);
    ASSERT_FALSE(by_path);
    EXPECT_TRUE(by_path.error().is_io(c.errno_value)) << by_path.error().chain();
    auto opened = open_for_read(c.path);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is_io(c.errno_value)) << opened.error().chain();
  }
}

TEST_F(LongPathTest, APathLongerThanPathMaxIsCanonicalisedThroughItsLinks) {
  ASSERT_EQ(::symlinkat("..", deep_.fd.get(), "up"), 0);
  const std::string name = deep_.path.filename().native();
  // Through "up" to the folder above, back down, through "up" again, and up once more.
  ASSERT_EQ(::symlinkat(("up/" + name + "/up/..").c_str(), deep_.fd.get(), "far"), 0);
  ASSERT_EQ(::symlinkat("loop", deep_.fd.get(), "loop"), 0);
  // Only the short dir_ goes through the standard library, which resolves links above the
  // temporary folder. The long remainder is appended as text.
  const fs::path real = fs::canonical(dir_) / deep_.path.lexically_relative(dir_);
  // Call the last three folders G/P/N, so real ends in N and parent in P. The link "far" goes up
  // to P, down to N, up to P and with its last ".." to G, which is parent.parent_path().
  const fs::path parent = real.parent_path();
  const struct {
    const char* label;
    fs::path path;
    fs::path canonical;
  } found[] = {
      {"the folder itself", deep_.path, real},
      {"dots on the way", deep_.path / "." / ".." / name / "leaf", real / "leaf"},
      {"a link to a file beside it", deep_.path / "link", real / "leaf"},
      {"a link to the folder above", deep_.path / "up" / name / "leaf", real / "leaf"},
      {"links inside a link's target", deep_.path / "far", parent.parent_path()},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.label);
    auto canonical = canonicalize(c.path);
    ASSERT_TRUE(canonical) << canonical.error().chain();
    // Compared as strings because path equality works by element and would let a doubled separator
    // pass.
    EXPECT_EQ(canonical->native(), c.canonical.native());
  }
  const struct {
    const char* label;
    fs::path path;
    int errno_value;
  } refused[] = {
      {"a missing name", deep_.path / "missing", ENOENT},
      {"a file taken for a folder", deep_.path / "leaf" / "x", ENOTDIR},
      {"a link to itself", deep_.path / "loop", ELOOP},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    auto canonical = canonicalize(c.path);
    ASSERT_FALSE(canonical);
    EXPECT_TRUE(canonical.error().is_io(c.errno_value)) << canonical.error().chain();
  }
}

}  // namespace
}  // namespace tidewell::platform
