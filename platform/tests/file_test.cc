/*
 * Checks the basic file operations against real files in a temporary folder: file types, opening,
 * exclusive creation, moving into place and path resolution. Tests set up entries with the
 * standard library, act through the platform functions, then look at both names of a move and at
 * the content left behind.
 */
#include "tidewell/platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "tidewell/platform/paths.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::string read(const fs::path& p) {
    // A failed read is reported here and gives an empty string, so the calling test goes on to its
    // own comparison.
    auto bytes = read_file(p);
    EXPECT_TRUE(bytes) << bytes.error().chain();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }

  const testing::TempFolder folder_{"tidewell-platform"};
  const fs::path dir_ = folder_.path();
};

TEST_F(FileTest, StatReportsTypesWithAndWithoutFollowingLinks) {
  write(dir_ / "f", "abc");
  fs::create_symlink(dir_ / "f", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(stat_path(dir_ / "f")->type, FileType::kRegular);
  EXPECT_EQ(stat_path(dir_ / "f")->size, 3u);
  EXPECT_EQ(stat_path(dir_ / "link")->type, FileType::kRegular);
  EXPECT_EQ(lstat_path(dir_ / "link")->type, FileType::kSymlink);
  EXPECT_EQ(stat_path(dir_)->type, FileType::kDirectory);
  EXPECT_EQ(lstat_path(dir_ / "fifo")->type, FileType::kOther);
  auto missing = stat_path(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT));
}

TEST_F(FileTest, OpeningAFifoWithoutWriterDoesNotBlock) {
  // A plain open of a FIFO for reading waits until a writer comes. None does here, so a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  auto fd = open_for_read(dir_ / "fifo");
  ASSERT_TRUE(fd) << fd.error().chain();
  EXPECT_EQ(stat_fd(fd->get())->type, FileType::kOther);
}

TEST_F(FileTest, ExclusiveCreationRefusesAnExistingName) {
  auto fd = create_exclusive(dir_ / "new");
  ASSERT_TRUE(fd);
  // The length 5 leaves out the literal's closing null byte.
  ASSERT_TRUE(
      write_all(fd->get(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hello"), 5)));
  ASSERT_TRUE(sync_fd(fd->get()));
  ASSERT_TRUE(fd->close());
  auto again = create_exclusive(dir_ / "new");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_io(EEXIST));
  // The refused second creation must not have truncated the file.
  EXPECT_EQ(read(dir_ / "new"), "hello");
}

TEST_F(FileTest, InstallNeverReplacesButReplaceDoes) {
  write(dir_ / "tmp1", "first");
  write(dir_ / "tmp2", "second");
  write(dir_ / "tmp3", "third");
  ASSERT_TRUE(install_file_no_replace(dir_ / "tmp1", dir_ / "obj"));
  EXPECT_FALSE(fs::exists(dir_ / "tmp1"));
  auto second = install_file_no_replace(dir_ / "tmp2", dir_ / "obj");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_io(EEXIST));
  EXPECT_EQ(read(dir_ / "obj"), "first");
  // A refused install leaves its source in place, so the caller still has the file and can decide
  // what to do with it.
  EXPECT_TRUE(fs::exists(dir_ / "tmp2"));

  ASSERT_TRUE(replace_file_atomically(dir_ / "tmp3", dir_ / "obj"));
  EXPECT_EQ(read(dir_ / "obj"), "third");
  EXPECT_FALSE(fs::exists(dir_ / "tmp3"));
}

TEST_F(FileTest, CanonicalizeResolvesLinksAndDots) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directory_symlink(dir_ / "a", dir_ / "l");
  auto canon = canonicalize(dir_ / "l" / "b" / ".." / "b");
  ASSERT_TRUE(canon);
  // Both sides are canonicalized, since the temporary folder's own path may contain links.
  EXPECT_EQ(*canon, *canonicalize(dir_ / "a" / "b"));
  EXPECT_FALSE(canonicalize(dir_ / "missing"));
  EXPECT_FALSE(paths_fold_case());
}

}  // namespace
}  // namespace tidewell::platform
