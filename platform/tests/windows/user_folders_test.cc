// The user's folders on Windows come from the known-folder API.
#include "tidewell/platform/user_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "windows_test_folder.h"

namespace tidewell::platform {
namespace {

TEST(UserFoldersTest, DataHomeIsLocalApplicationData) {
  auto data = data_home();
  ASSERT_TRUE(data) << data.error().chain();
  EXPECT_TRUE(data->is_absolute());
  const auto variable = environment_value("LOCALAPPDATA");
  ASSERT_TRUE(variable);
  // The folder found must be the one that the user's environment names.
  EXPECT_EQ(*data, std::filesystem::path(*variable));
}

TEST(UserFoldersTest, EnvironmentValues) {
  EXPECT_FALSE(environment_value("TIDEWELL_SURELY_UNSET_VARIABLE"));
  auto home = home_folder();
  ASSERT_TRUE(home) << home.error().chain();
  EXPECT_TRUE(home->is_absolute());
}

class PrivateFolderTest : public WindowsFolderTest {};

// The folder is made twice to show that the call can be repeated.
TEST_F(PrivateFolderTest, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  const auto folder = dir_ / "a" / "b";
  // Neither "a" nor "b" exists yet, so the parent has to be created on the way.
  ASSERT_TRUE(create_private_directory(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(create_private_directory(folder));
  std::filesystem::create_directories(dir_ / "c");
  { std::ofstream(dir_ / "c" / "file") << "x"; }
  // A file in the folder's place must make the call fail instead of counting as already there.
  // Which error it gives is left open.
  auto refused = create_private_directory(dir_ / "c" / "file");
  ASSERT_FALSE(refused);
}

}  // namespace
}  // namespace tidewell::platform
