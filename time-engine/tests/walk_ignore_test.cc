// The walk's ignore test must answer exactly as is_ignored does, entry by
// entry, while reading only each entry's own name.
#include "walk_ignore.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "file_support.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/walker.h"

namespace tidewell::engine {
namespace {

using testing_support::TempFolder;
using testing_support::write_file;

// Two folder names one letter apart, and a file name with two such letters.
const std::string kE9 = "caf" + testing_support::kEAcute;
// Shares the first three letters with the other folder name, so a test can find both folders by
// that prefix.
const std::string kE8 = "caf" + testing_support::kEGrave;
const std::string kResume =
    "r" + testing_support::kEAcute + "sum" + testing_support::kEAcute + ".txt";

// Joins the pieces as bytes before making a path and adds no separator of its own. The pieces
// "a/", a name and "/menu.txt" therefore make one path of three components.
fs::path from_bytes(std::string_view first, std::string_view second = {},
                    std::string_view third = {}) {
  return path_from_bytes(std::string(first).append(second).append(third));
}

// Walks root as the walkers do (links and ignored folders not entered) and
// checks the two tests agree on every entry; returns the entries kept.
std::vector<std::string> kept_entries(const IgnorePolicy& policy, const fs::path& walked_as) {
  // One object serves the whole walk and is built with the root spelled just as the walk gets it.
  // The reference answer comes from is_ignored, which is handed the full path of each entry.
  WalkIgnore walk_ignore(policy, walked_as);
  EXPECT_EQ(walk_ignore.root_ignored(), is_ignored(policy, walked_as));
  std::vector<std::string> kept;
  // The walkers never enter a root that is ignored.
  if (walk_ignore.root_ignored()) return kept;
  auto walked = platform::walk_tree(walked_as, [&](const platform::WalkEntry& entry) {
    const bool ignored = walk_ignore.ignored(entry);
    EXPECT_EQ(ignored, is_ignored(policy, entry.path())) << path_text(entry.path());
    // A link is skipped only after the two answers have been compared, so links are checked too
    // but do not show up in the returned list.
    if (ignored || entry.type == platform::FileType::kSymlink) return platform::WalkAction::kSkip;
    kept.push_back(
        testing_support::with_slashes(path_text(entry.path().lexically_relative(walked_as))));
    return platform::WalkAction::kContinue;
  });
  EXPECT_TRUE(walked) << walked.error().chain();
  return kept;
}

// Builds a small tree of names that the ignore rules drop or only nearly match, such as "out"
// beside "outbox", and makes policies to walk it with.
class WalkIgnoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& file :
         {fs::path("a/keep.txt"), fs::path("a/b/deep.txt"), fs::path("a/b/c/deeper.txt"),
          fs::path("a/node_modules/x.js"), fs::path("a/.hidden"), fs::path("a/.dotted/inside.txt"),
          fs::path("a/movie.mkv.PART"), fs::path("a/Target/plan.docx"),
          fs::path("a/out/result.txt"), fs::path("a/outbox/mail.txt"),
          from_bytes("a/", kE9, "/menu.txt"), from_bytes("a/", kE8, "/menu.txt"),
          from_bytes("a/", kE9, ".tmp"), from_bytes("a/", kResume),
          fs::path("a/skip/inner/file.txt"), fs::path("a/Report.TXT")}) {
      write_file(tmp_ / "root" / file, "x");
    }
#ifndef _WIN32
    // The first link lies inside the walked tree, so the walk meets it. The second lies beside the
    // root and serves only as another spelling of the same folders.
    fs::create_directory_symlink(tmp_ / "root" / "a" / "b", tmp_ / "root" / "a" / "link-to-b");
    fs::create_directory_symlink(tmp_ / "root", tmp_ / "through-link");
#endif
    // Created as a real folder because one case uses it as the root of the walk.
    fs::create_directories(tmp_ / "data");
  }

  // The data folder is excluded in each policy made here. Letter case folding is set before any
  // prefix is added, so each added prefix meets the final setting.
  IgnorePolicy policy_with(const std::vector<fs::path>& exclusions, bool fold_case) {
    IgnorePolicy policy = default_ignore_policy();
    policy.fold_case = fold_case;
    add_excluded_prefix(policy, tmp_ / "data");
    for (const fs::path& exclusion : exclusions) add_excluded_prefix(policy, exclusion);
    return policy;
  }

  TempFolder tmp_;
};

TEST_F(WalkIgnoreTest, AgreesWithIsIgnoredOnEveryEntry) {
  const fs::path root = tmp_ / "root";
  const struct {
    const char* name;
    fs::path walked_as;
    std::vector<fs::path> exclusions;
    bool fold_case;
  } cases[] = {
      {"no exclusion", root, {}, false},
      {"exclusions below the root",
       root,
       {root / "a" / "out", root / "a" / "skip" / "inner"},
       false},
      {"an exclusion named in Latin-1", root, {root / "a" / from_bytes(kE9)}, false},
      {"the same, letter case folded", root, {root / "a" / from_bytes(kE9)}, true},
#ifndef _WIN32
      {"an exclusion given through a link", root, {tmp_ / "through-link" / "a" / "b" / "c"}, false},
#endif
      {"the root given with dots", root / "a" / ".." / ".", {root / "a" / "out"}, false},
      {"folded letter case", root, {root / "A" / "OUT"}, true},
      {"the root itself excluded", root, {root}, false},
      {"the root below the data root", tmp_ / "data", {}, false},
  };
  // The returned list is dropped because the checks sit inside kept_entries. Where the root itself
  // is ignored, they end with the comparison for the root and no walk follows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kept_entries(policy_with(c.exclusions, c.fold_case), c.walked_as);
  }
}

TEST_F(WalkIgnoreTest, AnExclusionHidesNotANameDifferingOnlyInAnIllFormedByte) {
  const fs::path root = tmp_ / "root";
  std::vector<std::string> kept;
  const IgnorePolicy policy = policy_with({root / "a" / from_bytes(kE9)}, false);
  WalkIgnore walk_ignore(policy, root);
  auto walked = platform::walk_tree(root, [&](const platform::WalkEntry& entry) {
    if (walk_ignore.ignored(entry)) return platform::WalkAction::kSkip;
    // Looks at the parent's name, so only entries directly inside one of the two similar folders
    // are recorded. The ".tmp" file with the same beginning has "a" as its parent and is left out.
    if (path_bytes(entry.path().parent_path().filename()).starts_with("caf")) {
      kept.push_back(path_bytes(entry.path().lexically_relative(root)));
    }
    return platform::WalkAction::kContinue;
  });
  ASSERT_TRUE(walked) << walked.error().chain();
  // Compared as bytes, because as text the two names read alike on Linux and a wrong match would
  // go unnoticed. The separators are made native to match the walked path.
  EXPECT_EQ(kept, std::vector<std::string>{
                      path_bytes(from_bytes("a/", kE8, "/menu.txt").make_preferred())});
}

// Pins the full list and its order: a folder comes before its contents, and "Report.TXT" before
// "b" because capitals sort first. Only "out" is excluded by path, so "outbox" stays. Folding is
// off, yet "Target" and "movie.mkv.PART" are still absent.
TEST_F(WalkIgnoreTest, KeepsWhatTheScanCollects) {
  const fs::path root = tmp_ / "root";
  const std::vector<std::string> kept =
      kept_entries(policy_with({root / "a" / "out"}, false), root);
  // The neighbours' names as the engine shows them: on Linux each ill-formed
  // byte is U+FFFD, so the two read alike.
#ifdef _WIN32
  const std::string e8 = "caf\u00e8", e9 = "caf\u00e9", resume = "r\u00e9sum\u00e9.txt";
#else
  const std::string e8 = "caf\uFFFD", e9 = "caf\uFFFD", resume = "r\uFFFDsum\uFFFD.txt";
#endif
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "a/Report.TXT", "a/b", "a/b/c", "a/b/c/deeper.txt",
                                            "a/b/deep.txt", "a/" + e8, "a/" + e8 + "/menu.txt",
                                            "a/" + e9, "a/" + e9 + "/menu.txt", "a/keep.txt",
                                            "a/outbox", "a/outbox/mail.txt", "a/" + resume,
                                            "a/skip", "a/skip/inner", "a/skip/inner/file.txt"}));
}

}  // namespace
}  // namespace tidewell::engine
