#include "tidewell/storage/paths.h"

#include <gtest/gtest.h>

namespace tidewell::storage {
namespace {

namespace fs = std::filesystem;

// Each system's own paths: Linux's begin with '/'; Windows' with a drive or a
// share, take either separator, and have the system's own in the normal form.
// A name is not Unicode text where it holds bytes that are not UTF-8 (Linux)
// or an unpaired surrogate (Windows).
using Native = const fs::path::value_type*;

struct NormalCase {
  Native in;
  Native out;
};
struct ShownCase {
  Native path;
  const char* shown;
};

#ifdef _WIN32
constexpr NormalCase kNormalCases[] = {
    {L"C:\\a\\b\\c", L"C:\\a\\b\\c"},
    {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
    {L"C:\\a\\\\b\\", L"C:\\a\\b"},
    {L"C:\\a\\b\\..\\..", L"C:\\"},
    {L"C:\\", L"C:\\"},
    {L"C:/a/b/", L"C:\\a\\b"},
    {L"C:\\.hidden\\..x\\x..", L"C:\\.hidden\\..x\\x.."},
    // A share, and either root behind the verbatim prefix, which the one
    // normal form leaves out.
    {L"\\\\server\\share\\a\\..\\b", L"\\\\server\\share\\b"},
    {L"//server/share/a/", L"\\\\server\\share\\a"},
    {L"\\\\server\\share", L"\\\\server\\share\\"},
    {L"\\\\server\\share\\a\\..", L"\\\\server\\share\\"},
    {L"\\\\?\\C:\\a\\.\\b", L"C:\\a\\b"},
    {L"\\\\?\\UNC\\server\\share\\a\\..\\b", L"\\\\server\\share\\b"},
};
constexpr const char* kEscaping[] = {"C:\\..", "C:\\a\\..\\..", "C:\\..\\Windows",
                                     "\\\\server\\share\\..", "\\\\?\\C:\\.."};
constexpr NormalCase kMissing = {L"C:\\nonexistent-tidewell\\.\\x", L"C:\\nonexistent-tidewell\\x"};
constexpr ShownCase kShownCases[] = {
    {L"C:\\data\\\u00DCberblick \u20AC.txt", "C:\\data\\\u00DCberblick \u20AC.txt"},
    {L"C:\\data\\caf\xD800.txt", "C:\\data\\caf\uFFFD\uFFFD\uFFFD.txt"},
};
#else
constexpr NormalCase kNormalCases[] = {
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
constexpr const char* kEscaping[] = {"/..", "/a/../..", "/../etc"};
constexpr NormalCase kMissing = {"/nonexistent-tidewell/./x", "/nonexistent-tidewell/x"};
constexpr ShownCase kShownCases[] = {
    {"/data/Überblick €.txt", "/data/Überblick €.txt"},
    {"/data/caf\xe9.txt", "/data/caf\uFFFD.txt"},
    {"/data/\xe2\x82", "/data/\uFFFD\uFFFD"},
};
#endif

TEST(StorePathsTest, NormalizeIsLexical) {
  for (const NormalCase& c : kNormalCases) {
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
  for (const char* bad : kEscaping) {
    SCOPED_TRACE(bad);
    auto got = normalize_path(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().outermost(), std::string("path escapes filesystem root: ") + bad);
    EXPECT_EQ(got.error().kind(), ErrorKind::kMessage);
  }
}

TEST(StorePathsTest, ResolveExistingNeedsTheEntryAndAttachesNoCause) {
  auto missing = resolve_existing_path(kMissing.in);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "path does not exist: " + path_display(kMissing.out));
  auto tmp = resolve_existing_path(fs::path(::testing::TempDir()) / ".");
  ASSERT_TRUE(tmp);
}

TEST(StorePathsTest, DisplayShowsWhatIsNotUnicodeTextAsReplacementCharacters) {
  for (const ShownCase& c : kShownCases) {
    EXPECT_EQ(path_display(c.path), c.shown);
  }
}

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
