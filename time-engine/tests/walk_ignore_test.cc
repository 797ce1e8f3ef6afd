// The walk's ignore test must answer exactly as is_ignored does, entry by
// entry, while reading only each entry's own name.
#include "walk_ignore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_support.h"
#include "tidewell/engine/unicode_text.h"
#include "tidewell/platform/walker.h"

namespace tidewell::engine {
namespace {

using testing_support::TempFolder;
using testing_support::write_file;

// Walks root as the walkers do (links and ignored folders not entered) and
// checks the two tests agree on every entry; returns the entries kept.
std::vector<std::string> kept_entries(const IgnorePolicy& policy, const fs::path& walked_as) {
  WalkIgnore walk_ignore(policy, walked_as);
  EXPECT_EQ(walk_ignore.root_ignored(), is_ignored(policy, walked_as));
  std::vector<std::string> kept;
  // The walkers never enter a root that is ignored.
  if (walk_ignore.root_ignored()) return kept;
  auto walked = platform::walk_tree(walked_as, [&](const platform::WalkEntry& entry) {
    const bool ignored = walk_ignore.ignored(entry);
    EXPECT_EQ(ignored, is_ignored(policy, entry.path())) << path_text(entry.path());
    if (ignored || entry.type == platform::FileType::kSymlink) return platform::WalkAction::kSkip;
    kept.push_back(path_text(entry.path().lexically_relative(walked_as)));
    return platform::WalkAction::kContinue;
  });
  EXPECT_TRUE(walked) << walked.error().chain();
  return kept;
}

class WalkIgnoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file :
         {"a/keep.txt", "a/b/deep.txt", "a/b/c/deeper.txt", "a/node_modules/x.js", "a/.hidden",
          "a/.dotted/inside.txt", "a/movie.mkv.PART", "a/Target/plan.docx", "a/out/result.txt",
          "a/outbox/mail.txt", "a/caf\xe9/menu.txt", "a/caf\xe8/menu.txt", "a/caf\xe9.tmp",
          "a/r\xe9sum\xe9.txt", "a/skip/inner/file.txt", "a/Report.TXT"}) {
      write_file(tmp_ / "root" / file, "x");
    }
    fs::create_directory_symlink(tmp_ / "root" / "a" / "b", tmp_ / "root" / "a" / "link-to-b");
    fs::create_directory_symlink(tmp_ / "root", tmp_ / "through-link");
    fs::create_directories(tmp_ / "data");
  }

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
      {"an exclusion named in Latin-1", root, {root / "a" / "caf\xe9"}, false},
      {"an exclusion given through a link", root, {tmp_ / "through-link" / "a" / "b" / "c"}, false},
      {"the root given with dots", root / "a" / ".." / ".", {root / "a" / "out"}, false},
      {"folded letter case", root, {root / "A" / "OUT"}, true},
      {"the root itself excluded", root, {root}, false},
      {"the root below the data root", tmp_ / "data", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kept_entries(policy_with(c.exclusions, c.fold_case), c.walked_as);
  }
}

TEST_F(WalkIgnoreTest, AnExclusionHidesNotANameDifferingOnlyInAnIllFormedByte) {
  const fs::path root = tmp_ / "root";
  std::vector<std::string> kept;
  const IgnorePolicy policy = policy_with({root / "a" / "caf\xe9"}, false);
  WalkIgnore walk_ignore(policy, root);
  auto walked = platform::walk_tree(root, [&](const platform::WalkEntry& entry) {
    if (walk_ignore.ignored(entry)) return platform::WalkAction::kSkip;
    if (entry.path().parent_path().filename().native().starts_with("caf")) {
      kept.push_back(entry.path().lexically_relative(root).native());
    }
    return platform::WalkAction::kContinue;
  });
  ASSERT_TRUE(walked) << walked.error().chain();
  EXPECT_EQ(kept, std::vector<std::string>{"a/caf\xe8/menu.txt"});
}

TEST_F(WalkIgnoreTest, KeepsWhatTheScanCollects) {
  const fs::path root = tmp_ / "root";
  const std::vector<std::string> kept =
      kept_entries(policy_with({root / "a" / "out"}, false), root);
  EXPECT_EQ(kept, (std::vector<std::string>{
                      "a", "a/Report.TXT", "a/b", "a/b/c", "a/b/c/deeper.txt", "a/b/deep.txt",
                      "a/caf\uFFFD", "a/caf\uFFFD/menu.txt", "a/caf\uFFFD", "a/caf\uFFFD/menu.txt",
                      "a/keep.txt", "a/outbox", "a/outbox/mail.txt", "a/r\uFFFDsum\uFFFD.txt",
                      "a/skip", "a/skip/inner", "a/skip/inner/file.txt"}));
}

}  // namespace
}  // namespace tidewell::engine
