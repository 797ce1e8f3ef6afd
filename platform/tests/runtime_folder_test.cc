/*
 * Checks that a program's private folder is handed out only as a real directory of the current
 * user with mode 0700. The tests steer the choice of place through XDG_RUNTIME_DIR, TMPDIR and
 * XDG_CACHE_HOME, pointed into one temporary folder, and the fixture unsets them afterwards
 * because the environment belongs to the whole process. The order they pin down is the runtime
 * folder, then a name with the user id under the temporary folder, then the user's cache. A bad
 * entry under the runtime folder is an error at once, while one under the temporary folder leads
 * on to the cache.
 */
#include "tidewell/platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/platform/user_folders.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

// lstat does not follow a link, so a link in the folder's place would show its own mode. The mask
// keeps setuid, setgid and sticky along with the permission bits, so a result of 0700 also proves
// those three are clear.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_CACHE_HOME");
  }
  const testing::TempFolder folder_{"tidewell-runtime"};
  // Must stay below folder_, since members are initialised in the order of their declaration and
  // this one reads the path from it.
  const fs::path dir_ = folder_.path();
};

TEST_F(RuntimeFolderTest, LivesInTheRuntimeFolderWithMode0700) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  auto folder = private_runtime_folder("app.tidewell.utility");
  ASSERT_TRUE(folder) << folder.error().chain();
  EXPECT_EQ(*folder, dir_ / "app.tidewell.utility");
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST_F(RuntimeFolderTest, WithoutARuntimeFolderFallsBackUnderTmpWithTheUserId) {
  // An empty value and a relative path both count as having no runtime folder.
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
  // The wide mode is set by a chmod of its own, because the mode at creation is cut down by the
  // umask.
  fs::create_directory(dir_ / "app.tidewell.utility");
  ::chmod((dir_ / "app.tidewell.utility").c_str(), 0777);
  ASSERT_TRUE(private_runtime_folder("app.tidewell.utility"));
  EXPECT_EQ(mode_of(dir_ / "app.tidewell.utility"), 0700u);
}

TEST_F(RuntimeFolderTest, ALinkOrAFileInItsPlaceIsRefused) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  fs::create_directory(dir_ / "elsewhere");
  // The link leads to a folder that would do by itself, so the refusal can only come from the
  // link.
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

// Without a runtime folder, another user who takes our name under the shared
// temporary folder first must not keep the program from starting.
TEST_F(RuntimeFolderTest, ATakenTemporaryFolderGivesWayToOneInTheUsersCache) {
  const std::string name = "app.tidewell.utility";
  const fs::path shared = dir_ / (name + "-" + std::to_string(::getuid()));
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void()> take;
  };
  const Case cases[] = {
      {"a folder of another user", true,
       [&] {
         fs::create_directory(shared);
         ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
       }},
      {"a link to elsewhere", false,
       [&] {
         fs::create_directory(dir_ / "elsewhere");
         fs::create_directory_symlink(dir_ / "elsewhere", shared);
       }},
      {"a plain file", false, [&] { std::ofstream(shared) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves on to the next case instead of skipping the test, so the link and the plain file are
    // still tried without root.
    if (c.needs_root && ::getuid() != 0) continue;
    // Each case starts from an empty folder, or the entry and the cache left by the case before
    // would still be there.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    c.take();
    auto folder = private_runtime_folder(name);
    ASSERT_TRUE(folder) << folder.error().chain();
    EXPECT_EQ(*folder, dir_ / "cache" / name / "runtime");
    EXPECT_EQ(mode_of(*folder), 0700u);
    // The folder above, named after the program, must be closed to others as well.
    EXPECT_EQ(mode_of(folder->parent_path()), 0700u);
    // The same answer at the next start, so two copies still meet.
    auto again = private_runtime_folder(name);
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(*again, *folder);
  }
}

TEST_F(RuntimeFolderTest, WhenNeitherFolderCanBeUsedTheErrorNamesBoth) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", dir_.c_str(), 1);
  // A file stands where the cache folder should be, so nothing can be created beneath it and the
  // last choice fails too.
  std::ofstream(dir_ / "cache") << "not a folder";
  ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  const fs::path shared = dir_ / ("app.tidewell.utility-" + std::to_string(::getuid()));
  std::ofstream(shared) << "x";
  auto folder = private_runtime_folder("app.tidewell.utility");
  ASSERT_FALSE(folder);
  const std::string chain = folder.error().chain();
  EXPECT_NE(chain.find("runtime folder is not private: " + shared.string()), std::string::npos)
      << chain;
  EXPECT_NE(chain.find((dir_ / "cache" / "app.tidewell.utility").string()), std::string::npos)
      << chain;
}

}  // namespace
}  // namespace tidewell::platform
