#include "tidewell/platform/held_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

class HeldFolderTest : public ::testing::Test {
 protected:
  HeldFolder held() {
    auto folder = HeldFolder::open(dir_);
    EXPECT_TRUE(folder) << folder.error().chain();
    return std::move(*folder);
  }
  const testing::TempFolder folder_{"tidewell-held"};
  const fs::path dir_ = folder_.path();
};

TEST_F(HeldFolderTest, AChildFolderIsNeverReachedThroughALink) {
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "to-real");
  fs::create_symlink("/nonexistent/x", dir_ / "dangling");
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* name;
    bool create;
    int error;  // 0: reached
  };
  const Case cases[] = {
      {"real", false, 0},         {"to-real", false, ELOOP}, {"to-real", true, ELOOP},
      {"dangling", true, ELOOP},  {"loop", true, ELOOP},     {"file", true, ENOTDIR},
      {"missing", false, ENOENT}, {"made", true, 0},
  };
  const HeldFolder folder = held();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = folder.child(c.name, c.create);
    if (c.error == 0) {
      ASSERT_TRUE(child) << child.error().chain();
      EXPECT_EQ(child->path(), dir_ / c.name);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir_ / c.name)));
    } else {
      ASSERT_FALSE(child);
      EXPECT_TRUE(child.error().is_io(c.error)) << child.error().chain();
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists("/nonexistent/x"));
}

TEST_F(HeldFolderTest, FilesAreMadeMovedAndSeenWithoutFollowingLinks) {
  fs::create_symlink("/nonexistent/x", dir_ / "dangling");
  const HeldFolder folder = held();

  auto link = folder.look("dangling");
  ASSERT_TRUE(link && *link);
  EXPECT_EQ((*link)->type, FileType::kSymlink);
  auto nothing = folder.look("nothing");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  auto over_link = folder.create_exclusive("dangling", 0600);
  ASSERT_FALSE(over_link);
  EXPECT_TRUE(over_link.error().is_io(EEXIST));

  auto made = folder.create_exclusive("new", 0600);
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::mask, fs::perms(0600));
  auto refused = folder.install_no_replace("new", "dangling");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io(EEXIST));
  ASSERT_TRUE(folder.install_no_replace("new", "placed"));
  // Replacing moves over the link itself, never into what it points at.
  ASSERT_TRUE(folder.replace("placed", "dangling"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "dangling")));
  ASSERT_TRUE(folder.remove("dangling"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Without RENAME_NOREPLACE the move is a link and an unlink; a failed unlink
// must not leave the file under both names and report it moved.
TEST_F(HeldFolderTest, AMoveWithoutNoReplaceWhoseUnlinkFailsIsUndone) {
  std::ofstream(dir_ / "from") << "content";
  const HeldFolder folder = held();
  set_file_op_hook([](FileOp op, const fs::path& path) {
    if (op == FileOp::kInstall) return EINVAL;
    if (op == FileOp::kRemove && path.filename() == "from") return EIO;
    return 0;
  });
  auto moved = folder.install_no_replace("from", "to");
  set_file_op_hook(nullptr);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().is_io(EIO));
  EXPECT_TRUE(fs::exists(dir_ / "from"));
  EXPECT_FALSE(fs::exists(dir_ / "to"));

  set_file_op_hook([](FileOp op, const fs::path&) { return op == FileOp::kInstall ? EINVAL : 0; });
  auto again = folder.install_no_replace("from", "to");
  set_file_op_hook(nullptr);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(fs::exists(dir_ / "from"));
  EXPECT_TRUE(fs::exists(dir_ / "to"));
}

}  // namespace
}  // namespace tidewell::platform
