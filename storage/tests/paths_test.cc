#include "tidewell/storage/paths.h"

#include <gtest/gtest.h>

namespace tidewell::storage {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
TEST(StorePathsTest, NormalizeIsLexical) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/c", "/a/b/c"},
      {"/a/./b/../c", "/a/c"},
      {"/a//b/", "/a/b"},
      {"/a/b/../..", "/"},
      {"/", "/"},
      {"/link/../x", "/x"},                      // no link is resolved
      {"/.hidden/..x/x..", "/.hidden/..x/x.."},  // dots inside names are plain names
      {"/a/b/", "/a/b"},
      {"/a/.", "/a"},
      {"//a", "/a"},
      {"/a/b/..", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = normalize_path(c.in);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(got->native(), c.out);
  }
  auto relative = normalize_path("x/./y");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "x" / "y");
}

TEST(StorePathsTest, ClimbingAboveTheRootFails) {
  for (const char* bad : {"/..", "/a/../..", "/../etc"}) {
    SCOPED_TRACE(bad);
    auto got = normalize_path(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().outermost(), std::string("path escapes filesystem root: ") + bad);
    EXPECT_EQ(got.error().kind(), ErrorKind::kMessage);
  }
}

TEST(StorePathsTest, ResolveExistingNeedsTheEntryAndAttachesNoCause) {
  auto missing = resolve_existing_path("/nonexistent-tidewell/./x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "path does not exist: /nonexistent-tidewell/x");
  auto tmp = resolve_existing_path(fs::path(::testing::TempDir()) / ".");
  ASSERT_TRUE(tmp);
}

TEST(StorePathsTest, DisplayShowsEachByteThatIsNotUtf8AsAReplacementCharacter) {
  EXPECT_EQ(path_display("/data/Überblick €.txt"), "/data/Überblick €.txt");
  EXPECT_EQ(path_display("/data/caf\xe9.txt"), "/data/caf\uFFFD.txt");
  EXPECT_EQ(path_display("/data/\xe2\x82"), "/data/\uFFFD\uFFFD");
}

#else
// Windows paths begin with a drive or a share and take either separator; the
// normal form has the system's own.
TEST(StorePathsTest, NormalizeIsLexical) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\a\\b\\c", L"C:\\a\\b\\c"},
      {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
      {L"C:\\a\\\\b\\", L"C:\\a\\b"},
      {L"C:\\a\\b\\..\\..", L"C:\\"},
      {L"C:\\", L"C:\\"},
      {L"C:/a/b/", L"C:\\a\\b"},
      {L"C:\\.hidden\\..x\\x..", L"C:\\.hidden\\..x\\x.."},
      // A share, and either root behind the verbatim prefix.
      {L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\b"},
      {L"//server/share/a/", L"\\\\server\\share\\a"},
      {L"\\\\server\\share", L"\\\\server\\share\\"},
      {L"\\\\server\\share\\a\\..", L"\\\\server\\share\\"},
      {L"\\\\?\\C:\\a\\.\\b", L"\\\\?\\C:\\a\\b"},
      {L"\\\\?\\UNC\\server\\share\\a\\..\\b", L"\\\\?\\UNC\\server\\share\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(path_display(c.in));
    auto got = normalize_path(c.in);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(got->native(), c.out);
  }
  auto relative = normalize_path("x/./y");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "x" / "y");
}

TEST(StorePathsTest, ClimbingAboveTheRootFails) {
  for (const char* bad :
       {"C:\\..", "C:\\a\\..\\..", "C:\\..\\Windows", "\\\\server\\share\\..", "\\\\?\\C:\\.."}) {
    SCOPED_TRACE(bad);
    auto got = normalize_path(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().outermost(), std::string("path escapes filesystem root: ") + bad);
    EXPECT_EQ(got.error().kind(), ErrorKind::kMessage);
  }
}

TEST(StorePathsTest, ResolveExistingNeedsTheEntryAndAttachesNoCause) {
  auto missing = resolve_existing_path("C:\\nonexistent-tidewell\\.\\x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "path does not exist: C:\\nonexistent-tidewell\\x");
  auto tmp = resolve_existing_path(fs::path(::testing::TempDir()) / ".");
  ASSERT_TRUE(tmp);
}

// A Windows name is not Unicode text only where it holds an unpaired surrogate.
TEST(StorePathsTest, DisplayShowsAnUnpairedSurrogateAsReplacementCharacters) {
  EXPECT_EQ(path_display(L"C:\\data\\\u00DCberblick \u20AC.txt"),
            "C:\\data\\\u00DCberblick \u20AC.txt");
  EXPECT_EQ(path_display(L"C:\\data\\caf\xD800.txt"), "C:\\data\\caf\uFFFD\uFFFD\uFFFD.txt");
}
#endif

TEST(StorePathsTest, FileStateComparesSizeAndWriteTimeOnly) {
  platform::FileMetadata a;
  a.size = 10;
  a.modified = UtcTime{std::chrono::nanoseconds{100}};
  a.inode = 1;
  platform::FileMetadata b = a;
  b.inode = 2;
  EXPECT_TRUE(file_state_unchanged(a, b));
  b.modified += std::chrono::nanoseconds{1};
  EXPECT_FALSE(file_state_unchanged(a, b));
  b = a;
  b.size = 11;
  EXPECT_FALSE(file_state_unchanged(a, b));
}

}  // namespace
}  // namespace tidewell::storage
