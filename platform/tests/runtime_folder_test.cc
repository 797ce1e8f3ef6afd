#include "tidewell/platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_folder.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_test_folder("runtime"); }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(RuntimeFolderTest, LivesInTheRuntimeFolderWithMode0700) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  auto folder = private_runtime_folder("app.tidewell.utility");
  ASSERT_TRUE(folder) << folder.error().chain();
  EXPECT_EQ(*folder, dir_ / "app.tidewell.utility");
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST_F(RuntimeFolderTest, WithoutARuntimeFolderFallsBackUnderTmpWithTheUserId) {
  for (const char* runtime : {"", "relative/run"}) {
    SCOPED_TRACE(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    auto folder = private_runtime_folder("app.tidewell.utility");
    ASSERT_TRUE(folder) << folder.error().chain();
    EXPECT_EQ(*folder, dir_ / ("app.tidewell.utility-" + std::to_string(::getuid())));
    EXPECT_EQ(mode_of(*folder), 0700u);
  }
}

TEST_F(RuntimeFolderTest, AnOpenExistingFolderIsNarrowedTo0700) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  fs::create_directory(dir_ / "app.tidewell.utility");
  ::chmod((dir_ / "app.tidewell.utility").c_str(), 0777);
  ASSERT_TRUE(private_runtime_folder("app.tidewell.utility"));
  EXPECT_EQ(mode_of(dir_ / "app.tidewell.utility"), 0700u);
}

TEST_F(RuntimeFolderTest, ALinkOrAFileInItsPlaceIsRefused) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "linked");
  std::ofstream(dir_ / "plain") << "x";
  for (const char* name : {"linked", "plain"}) {
    SCOPED_TRACE(name);
    auto folder = private_runtime_folder(name);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().outermost(),
              "runtime folder is not private: " + (dir_ / name).string());
  }
}

TEST_F(RuntimeFolderTest, AFolderOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  fs::create_directory(dir_ / "theirs");
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
  auto folder = private_runtime_folder("theirs");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().outermost(),
            "runtime folder is not private: " + (dir_ / "theirs").string());
}

}  // namespace
}  // namespace tidewell::platform
