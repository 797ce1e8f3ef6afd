// Path facts on Windows: names ignore letter case, and the canonical form is
// the file system's own, verbatim (\\?\) form with links resolved.
#include "tidewell/platform/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "windows_test_folder.h"

namespace tidewell::platform {
namespace {

class PathsTest : public WindowsFolderTest {};

TEST_F(PathsTest, LetterCaseIsFolded) { EXPECT_TRUE(paths_fold_case()); }

TEST_F(PathsTest, CanonicalFormIsPlainWithDotsResolved) {
  std::filesystem::create_directories(dir_ / "Sub");
  std::ofstream(dir_ / "Sub" / "File.txt") << "x";
  auto canonical = canonicalize(dir_ / "Sub" / ".." / "Sub" / "File.txt");
  ASSERT_TRUE(canonical) << canonical.error().chain();
  const std::wstring& text = canonical->native();
  // Windows names the final path in the verbatim form; users know the plain one.
  EXPECT_EQ(text.find(L"\\\\?\\"), std::wstring::npos) << canonical->string();
  EXPECT_EQ(text.substr(1, 2), L":\\") << canonical->string();
  EXPECT_TRUE(text.ends_with(L"\\Sub\\File.txt")) << canonical->string();
  EXPECT_EQ(text.find(L".."), std::wstring::npos) << canonical->string();
}

TEST_F(PathsTest, CanonicalFormOfAMissingPathIsNotFound) {
  auto canonical = canonicalize(dir_ / "missing");
  ASSERT_FALSE(canonical);
  EXPECT_TRUE(canonical.error().is_io(ENOENT)) << canonical.error().chain();
}

TEST_F(PathsTest, CurrentDirectoryIsAbsolute) {
  auto cwd = current_directory();
  ASSERT_TRUE(cwd) << cwd.error().chain();
  EXPECT_TRUE(cwd->is_absolute());
  EXPECT_EQ(*cwd, std::filesystem::current_path());
}

}  // namespace
}  // namespace tidewell::platform
