#include "tidewell/engine/path_matching.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_support.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/paths.h"

namespace tidewell::engine {
namespace {

using testing_support::TempFolder;
using testing_support::write_file;

std::string slashed(const fs::path& path) {
  return testing_support::with_slashes(path_bytes(path));
}

// The folder Real, a file in it, and another way to name Real that the file
// system resolves: on Linux a link to it (and a dangling link inside it), on
// Windows the same name in other letter case.
class PathMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "Real");
    write_file(tmp_ / "Real" / "File.txt", "x");
#ifndef _WIN32
    fs::create_symlink(tmp_ / "Real", tmp_ / "Link");
    fs::create_symlink(tmp_ / "Real" / "nowhere", tmp_ / "Real" / "Dangling");
#endif
  }

#ifdef _WIN32
  fs::path other_way() const { return tmp_ / "rEAL"; }
#else
  fs::path other_way() const { return tmp_ / "Link"; }
#endif

  TempFolder tmp_;
};

TEST_F(PathMatchingTest, MissingTailIsCanonicalisedThroughDeepestExistingAncestor) {
  const fs::path input = other_way() / "New" / "Sub" / "F.txt";
  const fs::path expected = tmp_ / "Real" / "New" / "Sub" / "F.txt";
  EXPECT_EQ(normalize_path_for_matching(input, false), expected);
  EXPECT_EQ(normalize_path_for_matching(input, true),
            path_from_bytes(lower_case_text(path_bytes(expected))));
}

TEST_F(PathMatchingTest, ExistingPathsAreCanonicalised) {
  struct Case {
    fs::path input;
    fs::path expected;
  };
  const Case cases[] = {
      {other_way() / "File.txt", tmp_ / "Real" / "File.txt"},
      {other_way() / "." / "x" / ".." / "File.txt", tmp_ / "Real" / "File.txt"},
      {other_way() / "", tmp_ / "Real"},
#ifndef _WIN32
      // A link whose target is missing is compared as the link's own path.
      {other_way() / "Dangling", tmp_ / "Real" / "Dangling"},
      // So is any link, wherever it leads: it is judged where it lies. With a
      // separator after it, it names the folder it leads to.
      {other_way(), other_way()},
      {tmp_ / "Real" / ".." / "Link", other_way()},
#endif
      // A file standing where a folder is expected: ancestor plus the rest.
      {other_way() / "File.txt" / "inner", tmp_ / "Real" / "File.txt" / "inner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_path_for_matching(c.input, false), c.expected);
  }
}

TEST_F(PathMatchingTest, CaseIsKeptWithoutFoldAndLoweredWithFold) {
  const fs::path input =
      tmp_ / "Real" / path_from_bytes("MiXeD/\u00C4\u03A3/\u039F\u0394\u039F\u03A3/X.TXT");
  EXPECT_EQ(normalize_path_for_matching(input, false), input);
  const fs::path folded = normalize_path_for_matching(input, true);
  EXPECT_EQ(folded, path_from_bytes(lower_case_text(path_bytes(tmp_.path())) +
                                    "/real/mixed/\u00E4\u03C2/\u03BF\u03B4\u03BF\u03C2/x.txt"));
}

TEST_F(PathMatchingTest, NamesDifferingOnlyInAnIllFormedByteKeepApart) {
  // Names that are not text: bytes that are not UTF-8 on Linux, unpaired
  // surrogates on Windows.
#ifdef _WIN32
  const fs::path e9 = L"caf\xD8E9.txt";
  const fs::path e8 = L"caf\xD8E8.txt";
#else
  const fs::path e9 = "caf\xe9.txt";
  const fs::path e8 = "caf\xe8.txt";
#endif
  for (const bool fold_case : {false, true}) {
    SCOPED_TRACE(fold_case);
    const fs::path form9 = normalize_path_for_matching(tmp_ / "Real" / e9, fold_case);
    const fs::path form8 = normalize_path_for_matching(tmp_ / "Real" / e8, fold_case);
    EXPECT_NE(form9, form8);
    EXPECT_FALSE(path_starts_with(form8, form9));
  }
}

TEST_F(PathMatchingTest, TheDefaultFoldIsThePlatforms) {
  const fs::path input = tmp_ / "Real" / "MiXeD";
  EXPECT_EQ(normalize_path_for_matching(input),
            normalize_path_for_matching(input, platform::paths_fold_case()));
#ifdef _WIN32
  EXPECT_TRUE(platform::paths_fold_case());
  EXPECT_EQ(normalize_path_for_matching(input),
            path_from_bytes(lower_case_text(path_bytes(input))));
#else
  EXPECT_FALSE(platform::paths_fold_case());
  EXPECT_EQ(normalize_path_for_matching(input), input);
#endif
}

TEST(PathMatchingLexicalTest, LexicalFormWhenNothingCanBeCanonicalised) {
  struct Case {
    fs::path input;
    bool fold;
    const char* expected;
  };
  const Case cases[] = {
      {"tidewell-missing-a/./b/../C", false, "tidewell-missing-a/C"},
      {"tidewell-missing-a/./b/../C", true, "tidewell-missing-a/c"},
      {"../tidewell-missing-b", false, "tidewell-missing-b"},
      {"tidewell-missing-c/..", false, ""},
      {"", false, ""},
      // ".." never climbs above the root.
      {"/../tidewell-missing-d/x", false, "/tidewell-missing-d/x"},
      {"/tidewell-missing-e/F.TXT", true, "/tidewell-missing-e/f.txt"},
  // A name that is not text keeps its own characters, not the shared U+FFFD:
  // an ill-formed byte on Linux, an unpaired surrogate's three bytes on Windows.
#ifdef _WIN32
      {L"/tidewell-missing-f/\xD800", false, "/tidewell-missing-f/\uEFED\uEFA0\uEF80"},
      {L"/tidewell-missing-g/\xD800", true, "/tidewell-missing-g/\uEFED\uEFA0\uEF80"},
#else
      {"/tidewell-missing-f/\xFF", false, "/tidewell-missing-f/\uEFFF"},
      {"/tidewell-missing-g/\xFF", true, "/tidewell-missing-g/\uEFFF"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(slashed(c.input));
    EXPECT_EQ(slashed(normalize_path_for_matching(c.input, c.fold)), c.expected);
  }
}

TEST(PathComponentsTest, StartsWithComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", true},   {"/a/b", "/a/b", true},    {"/a/bc", "/a/b", false},
      {"/a/bc/d", "/a/b", false}, {"/a/b/", "/a/b", true},   {"/a/b", "/a/b/", true},
      {"/a", "/a/b", false},      {"/A/b", "/a/b", false},   {"a/b", "/a/b", false},
      {"/a/b/c", "/", true},      {"/a//b/c", "/a/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + c.prefix);
    EXPECT_EQ(path_starts_with(c.path, c.prefix), c.expected);
  }
  EXPECT_TRUE(path_components_equal("/a/b/", "/a/b"));
  EXPECT_FALSE(path_components_equal("/a/b/c", "/a/b"));
  EXPECT_EQ(path_component_count("/a/b/"), 3u);
}

}  // namespace
}  // namespace tidewell::engine
