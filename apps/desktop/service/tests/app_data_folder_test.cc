/*
 * Tests where the app's data folder is placed, that it is created with private permissions, and
 * which errors come back when it cannot be made. The path rules are checked as a table on plain
 * values, while the folder tests work on a real temporary directory. One test changes the process
 * environment and has to put it back.
 */
#include "tidewell/service/app_data_folder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <optional>
#include <string>

#include "file_support.h"
#include "test_environment.h"
#include "tidewell/common/path_bytes.h"

namespace tidewell::service {
namespace {

using testing_support::TempFolder;

// The XDG rules and the folder's mode are Linux's; Windows names the folder by
// its known-folder API and keeps it private through the profile's access list.
#ifndef _WIN32
TEST(DataHome, FollowsTheXdgRules) {
  // An expected value of nullopt means the call must fail with the message checked below.
  struct Case {
    const char* name;
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<std::string> expected;
  };
  // An empty or relative XDG value counts as unset and falls back to .local/share under home. An
  // absolute one wins without needing home, and a relative home is no fallback.
  const Case cases[] = {
      {"unset", std::nullopt, "/home/u", "/home/u/.local/share"},
      {"empty", "", "/home/u", "/home/u/.local/share"},
      {"relative", "data/here", "/home/u", "/home/u/.local/share"},
      {"absolute", "/srv/xdg", "/home/u", "/srv/xdg"},
      {"absolute without home", "/srv/xdg", std::nullopt, "/srv/xdg"},
      {"no home", std::nullopt, std::nullopt, std::nullopt},
      {"relative home", "", "home/u", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<fs::path> resolved = resolve_data_home(c.xdg, c.home);
    if (c.expected) {
      ASSERT_TRUE(resolved) << resolved.error().chain();
      EXPECT_EQ(*resolved, fs::path(*c.expected));
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().chain(),
                "no data folder: XDG_DATA_HOME and HOME give no absolute path");
    }
  }
}

// Gives the permission bits along with setuid, setgid and sticky; the mask drops the file type, so
// a directory's 040755 reads as 0755.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}
#endif

TEST(AppDataFolder, IsCreatedPrivateWithItsParents) {
  TempFolder folder;
  const auto made = prepare_app_data_folder_in(folder / "deep" / "share");
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(*made, folder / "deep" / "share" / "app.tidewell.utility");
#ifndef _WIN32
  EXPECT_EQ(mode_of(*made), 0700u);
#endif
  EXPECT_EQ(settings_path_in(*made), *made / "settings.json");
  EXPECT_EQ(data_root_in(*made), *made / "time-engine");
}

#ifndef _WIN32
TEST(AppDataFolder, AnExistingFolderIsMadePrivate) {
  TempFolder folder;
  const auto existing = folder / "app.tidewell.utility";
  // The mode of a new directory depends on the umask, so it is set explicitly to one that others
  // can read; otherwise the folder might be private from the start and the test would prove
  // nothing.
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  ASSERT_TRUE(prepare_app_data_folder_in(folder.path()));
  EXPECT_EQ(mode_of(existing), 0700u);
}
#endif

TEST(AppDataFolder, AFileInTheWayIsAnError) {
  TempFolder folder;
  // A regular file takes the exact name the folder needs.
  testing_support::write_text(folder / "app.tidewell.utility", "x");
  const auto made = prepare_app_data_folder_in(folder.path());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().chain(), "prepare the data folder " +
                                      path_bytes(folder / "app.tidewell.utility") +
                                      ": Not a directory (os error 20)");
}

#ifndef _WIN32
// The process environment: XDG_DATA_HOME decides when absolute.
TEST(AppDataFolder, ReadsTheEnvironment) {
  TempFolder folder;
  const char* saved = ::getenv("XDG_DATA_HOME");
  // Copied into a string at once, because changing the variable may invalidate the pointer from
  // getenv.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  testing_support::set_environment("XDG_DATA_HOME", folder.path().string());
  const auto made = prepare_app_data_folder();
  // Restored before the assertions: a failing ASSERT_TRUE leaves the test at once, and later tests
  // in this process would then see the temporary folder. A variable that was unset is unset again,
  // not left empty.
  if (previous) {
    testing_support::set_environment("XDG_DATA_HOME", *previous);
  } else {
    testing_support::unset_environment("XDG_DATA_HOME");
  }
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ(*made, folder / "app.tidewell.utility");
  EXPECT_EQ(mode_of(*made), 0700u);
}
#endif

}  // namespace
}  // namespace tidewell::service
