#include "tidewell/engine/path_matching.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_support.h"
#include "tidewell/engine/unicode_text.h"

namespace tidewell::engine {
namespace {

using testing_support::TempFolder;
using testing_support::write_file;

class PathMatchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "Real");
    fs::create_symlink(tmp_ / "Real", tmp_ / "Link");
    write_file(tmp_ / "Real" / "File.txt", "x");
    fs::create_symlink(tmp_ / "Real" / "nowhere", tmp_ / "Real" / "Dangling");
  }
  TempFolder tmp_;
};

TEST_F(PathMatchingTest, MissingTailIsCanonicalisedThroughDeepestExistingAncestor) {
  const fs::path input = tmp_ / "Link" / "New" / "Sub" / "F.txt";
  const fs::path expected = tmp_ / "Real" / "New" / "Sub" / "F.txt";
  EXPECT_EQ(normalize_path_for_matching(input, false), expected);
  EXPECT_EQ(normalize_path_for_matching(input, true), fs::path(lower_case_text(expected.string())));
}

TEST_F(PathMatchingTest, ExistingPathsAreCanonicalised) {
  struct Case {
    fs::path input;
    fs::path expected;
  };
  const Case cases[] = {
      {tmp_ / "Link" / "File.txt", tmp_ / "Real" / "File.txt"},
      {tmp_ / "Link" / "." / "x" / ".." / "File.txt", tmp_ / "Real" / "File.txt"},
      {tmp_ / "Link" / "", tmp_ / "Real"},
      // A link whose target is missing is compared as the link's own path.
      {tmp_ / "Link" / "Dangling", tmp_ / "Real" / "Dangling"},
      // A file standing where a folder is expected: ancestor plus the rest.
      {tmp_ / "Link" / "File.txt" / "inner", tmp_ / "Real" / "File.txt" / "inner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_path_for_matching(c.input, false), c.expected);
  }
}

TEST_F(PathMatchingTest, CaseIsKeptWithoutFoldAndLoweredWithFold) {
  const fs::path input =
      tmp_ / "Real" / "MiXeD" / "\u00C4\u03A3" / "\u039F\u0394\u039F\u03A3" / "X.TXT";
  EXPECT_EQ(normalize_path_for_matching(input, false), input);
  const fs::path folded = normalize_path_for_matching(input, true);
  EXPECT_EQ(folded, fs::path(lower_case_text(tmp_.path().string()) +
                             "/real/mixed/\u00E4\u03C2/\u03BF\u03B4\u03BF\u03C2/x.txt"));
}

TEST_F(PathMatchingTest, NamesDifferingOnlyInAnIllFormedByteKeepApart) {
  for (const bool fold_case : {false, true}) {
    SCOPED_TRACE(fold_case);
    const fs::path e9 = normalize_path_for_matching(tmp_ / "Real" / "caf\xe9.txt", fold_case);
    const fs::path e8 = normalize_path_for_matching(tmp_ / "Real" / "caf\xe8.txt", fold_case);
    EXPECT_NE(e9, e8);
    EXPECT_FALSE(path_starts_with(e8, e9));
  }
}

TEST_F(PathMatchingTest, TheDefaultFoldIsThePlatforms) {
  const fs::path input = tmp_ / "Real" / "MiXeD";
  EXPECT_EQ(normalize_path_for_matching(input),
            normalize_path_for_matching(input, platform::paths_fold_case()));
  EXPECT_FALSE(platform::paths_fold_case());
  EXPECT_EQ(normalize_path_for_matching(input), input);
}

TEST(PathMatchingLexicalTest, LexicalFormWhenNothingCanBeCanonicalised) {
  struct Case {
    const char* input;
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
      // An ill-formed byte keeps its own character, not the shared U+FFFD.
      {"/tidewell-missing-f/\xFF", false, "/tidewell-missing-f/\uEFFF"},
      {"/tidewell-missing-g/\xFF", true, "/tidewell-missing-g/\uEFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_path_for_matching(c.input, c.fold).string(), c.expected);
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
