#include "tidewell/platform/walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tidewell::platform {
namespace {

struct Seen {
  FileType type;
  size_t depth;
  bool error;
};

class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("walker-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A folder left without permissions would stop remove_all.
    std::error_code ignored;
    for (const auto& p : restore_) fs::permissions(p, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  void write(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

  // Walks dir_ and returns every entry relative to it, in visit order.
  std::vector<std::pair<std::string, Seen>> walk(const WalkVisitor& extra = nullptr) {
    std::vector<std::pair<std::string, Seen>> seen;
    auto status = walk_tree(dir_, [&](const WalkEntry& e) {
      seen.emplace_back(e.path.lexically_relative(dir_).string(),
                        Seen{e.type, e.depth, e.error.has_value()});
      return extra ? extra(e) : WalkAction::kContinue;
    });
    EXPECT_TRUE(status) << status.error().chain();
    return seen;
  }

  fs::path dir_;
  std::vector<fs::path> restore_;
};

std::vector<std::string> names(const std::vector<std::pair<std::string, Seen>>& seen) {
  std::vector<std::string> out;
  for (const auto& [name, s] : seen) out.push_back(name);
  return out;
}

TEST_F(WalkerTest, VisitsANestedTreeDepthFirstInNameOrder) {
  fs::create_directories(dir_ / "b" / "inner");
  fs::create_directories(dir_ / "a");
  write(dir_ / "c.txt");
  write(dir_ / "a" / "z");
  write(dir_ / "a" / "y");
  write(dir_ / "b" / "inner" / "deep.txt");
  write(dir_ / "B");

  auto seen = walk();
  EXPECT_EQ(names(seen), (std::vector<std::string>{"B", "a", "a/y", "a/z", "b", "b/inner",
                                                   "b/inner/deep.txt", "c.txt"}));
  std::map<std::string, Seen> by_name(seen.begin(), seen.end());
  EXPECT_EQ(by_name["a"].type, FileType::kDirectory);
  EXPECT_EQ(by_name["a/y"].type, FileType::kRegular);
  EXPECT_EQ(by_name["a"].depth, 1u);
  EXPECT_EQ(by_name["b/inner/deep.txt"].depth, 3u);
  for (const auto& [name, s] : seen) EXPECT_FALSE(s.error) << name;
}

TEST_F(WalkerTest, ReportsALinkToAFolderWithoutFollowingIt) {
  fs::create_directories(dir_ / "real");
  write(dir_ / "real" / "f");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  auto seen = walk();
  EXPECT_EQ(names(seen), (std::vector<std::string>{"dangling", "link", "real", "real/f"}));
  std::map<std::string, Seen> by_name(seen.begin(), seen.end());
  EXPECT_EQ(by_name["link"].type, FileType::kSymlink);
  EXPECT_EQ(by_name["dangling"].type, FileType::kSymlink);
}

TEST_F(WalkerTest, ReportsAFifoAsOtherWithoutOpeningIt) {
  // Opening a FIFO without a writer would block this test forever.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  write(dir_ / "after");
  auto seen = walk();
  ASSERT_EQ(names(seen), (std::vector<std::string>{"after", "pipe"}));
  EXPECT_EQ(seen[1].second.type, FileType::kOther);
  EXPECT_FALSE(seen[1].second.error);
}

TEST_F(WalkerTest, ReportsAnUnreadableFolderAndGoesOn) {
  fs::create_directories(dir_ / "locked");
  write(dir_ / "locked" / "secret");
  write(dir_ / "open");
  ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0), 0);
  restore_.push_back(dir_ / "locked");

  auto seen = walk();
  if (::geteuid() == 0) GTEST_SKIP() << "root reads folders regardless of their mode";
  ASSERT_EQ(names(seen), (std::vector<std::string>{"locked", "open"}));
  EXPECT_EQ(seen[0].second.type, FileType::kDirectory);
  EXPECT_TRUE(seen[0].second.error);
  EXPECT_FALSE(seen[1].second.error);

  WalkEntry locked;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    if (e.path.filename() == "locked") locked = e;
    return WalkAction::kContinue;
  }));
  ASSERT_TRUE(locked.error);
  EXPECT_TRUE(locked.error->is_io(EACCES)) << locked.error->chain();
}

TEST_F(WalkerTest, SkipDoesNotDescendAndStopEndsTheWalk) {
  fs::create_directories(dir_ / "node_modules" / "pkg");
  write(dir_ / "node_modules" / "pkg" / "index.js");
  fs::create_directories(dir_ / "src");
  write(dir_ / "src" / "main.cc");
  write(dir_ / "z");

  auto skipped = walk([](const WalkEntry& e) {
    return e.path.filename() == "node_modules" ? WalkAction::kSkip : WalkAction::kContinue;
  });
  EXPECT_EQ(names(skipped), (std::vector<std::string>{"node_modules", "src", "src/main.cc", "z"}));

  auto stopped = walk([](const WalkEntry& e) {
    return e.path.filename() == "src" ? WalkAction::kStop : WalkAction::kContinue;
  });
  EXPECT_EQ(names(stopped),
            (std::vector<std::string>{"node_modules", "node_modules/pkg",
                                      "node_modules/pkg/index.js", "src"}));
}

TEST_F(WalkerTest, RootThatCannotBeOpenedIsAnError) {
  auto missing = walk_tree(dir_ / "missing", [](const WalkEntry&) { return WalkAction::kContinue; });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT)) << missing.error().chain();

  write(dir_ / "file");
  auto file = walk_tree(dir_ / "file", [](const WalkEntry&) { return WalkAction::kContinue; });
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().is_io(ENOTDIR)) << file.error().chain();

  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto link = walk_tree(dir_ / "link", [](const WalkEntry&) { return WalkAction::kContinue; });
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is_io(ELOOP) || link.error().is_io(ENOTDIR)) << link.error().chain();
}

TEST_F(WalkerTest, WalksATreeDeeperThanTheHeldDescriptorBudget) {
  // 300 levels: past the per-level descriptors the walker opens by relative path.
  fs::path deep = dir_;
  std::string relative;
  for (int i = 0; i < 300; ++i) {
    deep /= "d";
    relative += (i == 0 ? "" : "/") + std::string("d");
  }
  fs::create_directories(deep);
  write(deep / "leaf");

  size_t folders = 0;
  bool leaf = false;
  size_t leaf_depth = 0;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    EXPECT_FALSE(e.error) << e.path << ": " << e.error->chain();
    if (e.type == FileType::kDirectory) ++folders;
    if (e.path.filename() == "leaf") {
      leaf = true;
      leaf_depth = e.depth;
      EXPECT_EQ(e.path, dir_ / relative / "leaf");
    }
    return WalkAction::kContinue;
  }));
  EXPECT_EQ(folders, 300u);
  EXPECT_TRUE(leaf);
  EXPECT_EQ(leaf_depth, 301u);
}

TEST_F(WalkerTest, EmptyRootVisitsNothing) { EXPECT_TRUE(walk().empty()); }

}  // namespace
}  // namespace tidewell::platform
