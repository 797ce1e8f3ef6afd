/*
 * Exercises a tree of watch descriptors in which a node is an int with a parent and a name, and a
 * path is asked for by descriptor. The fixture builds the same five nodes before each test. A test
 * then moves, cuts off or drops one of them and reads the effect back through paths, child lookups
 * and membership, mostly on nodes the call did not name, since those show whether the links below
 * it survived.
 */
#include "watch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

// root(1) /r with a(2) holding b(3) holding c(4), and d(5) beside a.
class WatchTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tree_.add_root(1, "/r"));
    ASSERT_TRUE(tree_.attach(2, 1, "a"));
    ASSERT_TRUE(tree_.attach(3, 2, "b"));
    ASSERT_TRUE(tree_.attach(4, 3, "c"));
    ASSERT_TRUE(tree_.attach(5, 1, "d"));
  }

  std::optional<fs::path> path(int wd) const { return tree_.path_of(wd); }

  WatchTree tree_;
};

TEST_F(WatchTreeTest, PathsJoinTheRootWithTheNamesBelowIt) {
  EXPECT_EQ(path(1), fs::path("/r"));
  EXPECT_EQ(path(4), fs::path("/r/a/b/c"));
  EXPECT_EQ(tree_.child(2, "b"), 3);
  EXPECT_EQ(tree_.child(2, "x"), std::nullopt);
  EXPECT_EQ(tree_.parent_of(1), -1);
  EXPECT_EQ(path(99), std::nullopt);
}

TEST_F(WatchTreeTest, ARenamedFolderTakesItsWholeSubtreeAlong) {
  EXPECT_FALSE(tree_.attach(2, 5, "renamed"));  // known wd: not new
  EXPECT_EQ(path(2), fs::path("/r/d/renamed"));
  // Only 2 was attached anew. Node 4 still hangs below 3, and 3 below 2, so its path follows from
  // /r/a/b/c without a call of its own.
  EXPECT_EQ(path(4), fs::path("/r/d/renamed/b/c"));
  EXPECT_EQ(tree_.child(1, "a"), std::nullopt);
  EXPECT_EQ(tree_.child(5, "renamed"), 2);
}

TEST_F(WatchTreeTest, ADetachedFolderHasNoPathUntilPlacedAgain) {
  tree_.detach(2);
  EXPECT_EQ(path(2), std::nullopt);
  EXPECT_EQ(path(4), std::nullopt);
  EXPECT_EQ(path(5), fs::path("/r/d"));
  EXPECT_EQ(tree_.child(1, "a"), std::nullopt);

  // One call brings the whole subtree back, because 3 and 4 kept their places below 2 while it was
  // cut off.
  tree_.attach(2, 1, "back");
  EXPECT_EQ(path(4), fs::path("/r/back/b/c"));
}

TEST_F(WatchTreeTest, ForgettingAFolderDetachesWhatWasBelowIt) {
  tree_.forget(2);
  EXPECT_FALSE(tree_.contains(2));
  // Unlike remove_subtree, forget drops just the one descriptor: 3 stays known but has no way up
  // to a root.
  EXPECT_TRUE(tree_.contains(3));
  EXPECT_EQ(path(3), std::nullopt);
  EXPECT_EQ(tree_.child(1, "a"), std::nullopt);
}

TEST_F(WatchTreeTest, RemovingASubtreeReturnsEveryWatchInIt) {
  std::vector<int> removed = tree_.remove_subtree(2);
  // The order of the returned descriptors is not part of what is checked.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(tree_.size(), 2u);
  EXPECT_EQ(tree_.child(1, "a"), std::nullopt);
  EXPECT_TRUE(tree_.remove_subtree(42).empty());
}

TEST_F(WatchTreeTest, AFolderRenamedOverAnotherCutsTheReplacedOneOff) {
  tree_.attach(5, 2, "b");  // d renamed over a/b
  // The name b under 2 belonged to 3. It now leads to 5, so 3 and its child 4 lose their paths.
  EXPECT_EQ(tree_.child(2, "b"), 5);
  EXPECT_EQ(path(5), fs::path("/r/a/b"));
  EXPECT_EQ(path(3), std::nullopt);
  EXPECT_EQ(path(4), std::nullopt);
}

TEST_F(WatchTreeTest, AFolderIsNeverPlacedInsideItself) {
  // Only a stale tree asks for this; the folder is cut off instead of a cycle.
  EXPECT_FALSE(tree_.attach(2, 4, "loop"));
  // 4 lies below 2 by way of 3, so this placement would close a ring with no root in it.
  EXPECT_EQ(path(2), std::nullopt);
  EXPECT_EQ(tree_.child(4, "loop"), std::nullopt);
  EXPECT_FALSE(tree_.attach(1, 1, "self"));
}

TEST_F(WatchTreeTest, ANestedRootKeepsItsPathWhenItsParentGoes) {
  // The false result only says that 3 was already known; the call still makes it a root.
  EXPECT_FALSE(tree_.add_root(3, "/r/a/b"));  // inside /r: no new watch
  EXPECT_TRUE(tree_.is_root(3));
  tree_.detach(2);
  EXPECT_EQ(path(2), std::nullopt);
  // As a root, 3 no longer depends on 2 for its path, and 4 is resolved from 3.
  EXPECT_EQ(path(3), fs::path("/r/a/b"));
  EXPECT_EQ(path(4), fs::path("/r/a/b/c"));
  std::vector<int> roots = tree_.roots();
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<int>{1, 3}));
}

TEST_F(WatchTreeTest, ARootsLossIsMarkedOnce) {
  EXPECT_TRUE(tree_.mark_root_lost(1));
  EXPECT_FALSE(tree_.mark_root_lost(1));
  EXPECT_FALSE(tree_.mark_root_lost(2));  // not a root
  // Adding the root again clears the mark, so its next loss is reported once more.
  tree_.add_root(1, "/r");                // watched again
  EXPECT_TRUE(tree_.mark_root_lost(1));
}

}  // namespace
}  // namespace tidewell::platform
