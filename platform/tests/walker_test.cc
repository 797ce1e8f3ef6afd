/*
 * Builds trees on disk, walks them and compares the entries, their order, depth and errors with
 * what was laid down. Many tests go through the fixture's walk, which records each entry and then
 * lets an optional visitor choose the action or change the tree during the walk; the others call
 * walk_tree directly for its error, its metadata or its use of descriptors. The chains near the
 * end are deeper than the number of descriptors the walker keeps, so it has to find its way back
 * to folders it closed.
 */
#include "tidewell/platform/walker.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tidewell/platform/testing/deep_folders.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

// Runs fn on a thread of its own whose effective capabilities lack the
// permission overrides, so that a test run as root meets folder modes as any
// user does. Capabilities belong to a thread: the rest of the process keeps them.
void run_without_permission_overrides(const std::function<void()>& fn) {
  std::thread worker([&] {
    // A pid of 0 means the calling thread. Version 3 of the interface spreads the capabilities
    // over two 32-bit words, hence the array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // capset replaces whole sets, so the present ones are read first and only the bits to drop are
    // changed.
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0) << std::strerror(errno);
    // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both bits lie in the first word and
    // the mask clears 0b110. Dropping effective bits needs no privilege, so this also works for a
    // user who never had them.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0) << std::strerror(errno);
    fn();
  });
  // Joined before returning, because fn may refer to the caller's local variables.
  worker.join();
}

struct Seen {
  FileType type;
  size_t depth;
  bool error;
};

class WalkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A folder left without permissions would stop the removal.
    std::error_code ignored;
    for (const auto& p : restore_) fs::permissions(p, fs::perms::owner_all, ignored);
    EXPECT_TRUE(testing::remove_inside(dir_));
  }

  void write(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

  // Walks dir_ and returns every entry relative to it, in visit order.
  std::vector<std::pair<std::string, Seen>> walk(const WalkVisitor& extra = nullptr) {
    std::vector<std::pair<std::string, Seen>> seen;
    auto status = walk_tree(dir_, [&](const WalkEntry& e) {
      // Recorded before the extra visitor runs, so an entry it answers with skip or stop is still
      // in the list.
      seen.emplace_back(e.path().lexically_relative(dir_).string(),
                        Seen{e.type, e.depth, e.error.has_value()});
      return extra ? extra(e) : WalkAction::kContinue;
    });
    // A walk ended by kStop counts as a success too, so this holds for visitors that stop early.
    EXPECT_TRUE(status) << status.error().chain();
    return seen;
  }

  const testing::TempFolder folder_{"tidewell-walker"};
  const fs::path dir_ = folder_.path();
  // Folders a test has closed, to be opened again before the tree is removed.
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
  // Names compare by byte, so B (0x42) comes before a (0x61); an order that ignored case would put
  // it beside b.
  write(dir_ / "B");

  auto seen = walk();
  EXPECT_EQ(names(seen), (std::vector<std::string>{"B", "a", "a/y", "a/z", "b", "b/inner",
                                                   "b/inner/deep.txt", "c.txt"}));
  std::map<std::string, Seen> by_name(seen.begin(), seen.end());
  EXPECT_EQ(by_name["a"].type, FileType::kDirectory);
  EXPECT_EQ(by_name["a/y"].type, FileType::kRegular);
  // Depth counts levels below the root: an entry directly in it has 1, and b/inner/deep.txt has 3.
  EXPECT_EQ(by_name["a"].depth, 1u);
  EXPECT_EQ(by_name["b/inner/deep.txt"].depth, 3u);
  for (const auto& [name, s] : seen) EXPECT_FALSE(s.error) << name;
}

TEST_F(WalkerTest, ReportsALinkToAFolderWithoutFollowingIt) {
  fs::create_directories(dir_ / "real");
  // Gives the linked folder some content, so that following the link would show up as link/f.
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
  // Sorts before pipe, which is why the FIFO is found at index 1 below.
  write(dir_ / "after");
  auto seen = walk();
  ASSERT_EQ(names(seen), (std::vector<std::string>{"after", "pipe"}));
  EXPECT_EQ(seen[1].second.type, FileType::kOther);
  EXPECT_FALSE(seen[1].second.error);
}

// Asked for, every entry but folders and links carries its own metadata, as a
// look at its path without following links finds it; without, none does.
TEST_F(WalkerTest, ReadsTheMetadataOfFilesWhenAsked) {
  fs::create_directories(dir_ / "sub");
  write(dir_ / "sub" / "f.txt", "twelve bytes");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "sub" / "f.txt", dir_ / "link");

  std::map<std::string, std::optional<FileMetadata>> read;
  // The order matters: the checks after the loop read the map left by the last round, the one with
  // metadata.
  for (const WalkReads reads : {WalkReads::kNames, WalkReads::kFileMetadata}) {
    read.clear();
    auto status = walk_tree(
        dir_,
        [&](const WalkEntry& e) {
          read[e.path().lexically_relative(dir_).string()] = e.metadata;
          return WalkAction::kContinue;
        },
        reads);
    ASSERT_TRUE(status) << status.error().chain();
    // The four are sub, sub/f.txt, pipe and link. The count is checked first because operator[]
    // below would add an empty optional for a name that was not visited, and that would pass for
    // an entry without metadata.
    ASSERT_EQ(read.size(), 4u);
    if (reads == WalkReads::kNames) {
      for (const auto& [name, metadata] : read) EXPECT_FALSE(metadata) << name;
    }
  }
  EXPECT_FALSE(read["sub"]);
  EXPECT_FALSE(read["link"]);
  ASSERT_TRUE(read["pipe"]);
  EXPECT_EQ(read["pipe"]->type, FileType::kOther);
  ASSERT_TRUE(read["sub/f.txt"]);
  // An independent look at the same file, for the values the test cannot know beforehand.
  Result<FileMetadata> looked = lstat_path(dir_ / "sub" / "f.txt");
  ASSERT_TRUE(looked);
  EXPECT_EQ(read["sub/f.txt"]->type, FileType::kRegular);
  EXPECT_EQ(read["sub/f.txt"]->size, 12u);
  EXPECT_EQ(read["sub/f.txt"]->inode, looked->inode);
  EXPECT_EQ(read["sub/f.txt"]->modified, looked->modified);
  EXPECT_EQ(read["sub/f.txt"]->status_changed_ns, looked->status_changed_ns);
}

TEST_F(WalkerTest, ReportsAnUnreadableFolderAndGoesOn) {
  fs::create_directories(dir_ / "locked" / "inner");
  write(dir_ / "locked" / "secret");
  fs::create_directories(dir_ / "open");
  write(dir_ / "open" / "f");
  ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0), 0);
  // Noted right after the chmod, so TearDown can open the folder again even if a later assertion
  // fails.
  restore_.push_back(dir_ / "locked");

  std::vector<std::pair<std::string, Seen>> seen;
  std::optional<Error> locked_error;
  run_without_permission_overrides([&] {
    seen = walk([&](const WalkEntry& e) {
      // The recorded list keeps only whether there was an error, so the error itself is caught
      // here for its errno.
      if (e.path().filename() == "locked") locked_error = e.error;
      return WalkAction::kContinue;
    });
  });
  // The locked folder appears once, as a folder that carries its error, and not a second time
  // without one.
  ASSERT_EQ(names(seen), (std::vector<std::string>{"locked", "open", "open/f"}));
  EXPECT_EQ(seen[0].second.type, FileType::kDirectory);
  EXPECT_TRUE(seen[0].second.error);
  EXPECT_FALSE(seen[1].second.error);
  EXPECT_FALSE(seen[2].second.error);
  ASSERT_TRUE(locked_error);
  EXPECT_TRUE(locked_error->is_io(EACCES)) << locked_error->chain();
}

TEST_F(WalkerTest, AFolderThatVanishesBeforeItIsOpenedIsLeftOut) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b" / "inner");
  write(dir_ / "c");
  auto seen = walk([&](const WalkEntry& e) {
    // Entries come in name order, so the root has been listed in full before a is visited. The
    // name b is therefore already known when its folder goes, and the walk finds out only when it
    // gets there; c shows that it then goes on.
    if (e.path().filename() == "a") fs::remove_all(dir_ / "b");
    return WalkAction::kContinue;
  });
  EXPECT_EQ(names(seen), (std::vector<std::string>{"a", "c"}));
  for (const auto& [name, s] : seen) EXPECT_FALSE(s.error) << name;
}

TEST_F(WalkerTest, SkipDoesNotDescendAndStopEndsTheWalk) {
  fs::create_directories(dir_ / "node_modules" / "pkg");
  write(dir_ / "node_modules" / "pkg" / "index.js");
  fs::create_directories(dir_ / "src");
  write(dir_ / "src" / "main.cc");
  write(dir_ / "z");

  // Skipping leaves out only what lies below the entry: its siblings src and z still follow.
  auto skipped = walk([](const WalkEntry& e) {
    return e.path().filename() == "node_modules" ? WalkAction::kSkip : WalkAction::kContinue;
  });
  EXPECT_EQ(names(skipped), (std::vector<std::string>{"node_modules", "src", "src/main.cc", "z"}));

  // Stopping at src leaves out both its content and z, which would have come after it.
  auto stopped = walk([](const WalkEntry& e) {
    return e.path().filename() == "src" ? WalkAction::kStop : WalkAction::kContinue;
  });
  EXPECT_EQ(names(stopped), (std::vector<std::string>{"node_modules", "node_modules/pkg",
                                                      "node_modules/pkg/index.js", "src"}));
}

TEST_F(WalkerTest, RootThatCannotBeOpenedIsAnError) {
  auto missing =
      walk_tree(dir_ / "missing", [](const WalkEntry&) { return WalkAction::kContinue; });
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
  // A link is refused as the root even though it leads to a folder. Which of the two codes comes
  // back depends on the flags of the open, so both are accepted.
  EXPECT_TRUE(link.error().is_io(ELOOP) || link.error().is_io(ENOTDIR)) << link.error().chain();
}

TEST_F(WalkerTest, WalksATreeDeeperThanDescriptorsOrOnePathCouldReach) {
  // 150 levels of 200-character names: past the levels the walker holds open,
  // and about 30,000 characters deep, far past PATH_MAX.
  constexpr int kLevels = 150;
  const std::string name(200, 'd');
  auto deep = testing::make_deep_folder(dir_, kLevels, name);
  ASSERT_TRUE(deep) << deep.error().chain();
  // Written through the folder's descriptor, because the full path is too long for a system call:
  // 150 levels of 201 characters each, with the separator, make 30,150.
  ASSERT_TRUE(testing::write_file_in(deep->fd.get(), "leaf", ""));
  deep->fd = UniqueFd();
  const fs::path expected_leaf = deep->path / "leaf";

  size_t folders = 0;
  size_t errors = 0;
  // A copy that outlives the visit, so its path must still be whole once the walk has ended.
  std::optional<WalkEntry> leaf;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    errors += e.error.has_value();
    if (e.type == FileType::kDirectory) ++folders;
    if (e.path().filename() == "leaf") leaf = e;
    return WalkAction::kContinue;
  }));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(folders, static_cast<size_t>(kLevels));
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->path(), expected_leaf);
  // The leaf lies one level below the last of the 150 folders, at depth 151.
  EXPECT_EQ(leaf->depth, static_cast<size_t>(kLevels) + 1);
  EXPECT_EQ(leaf->type, FileType::kRegular);
}

// Folders d, d/d, ... levels deep, each also holding z/leaf; z sorts after d,
// so every z is reached on the way back up from the deepest folder.
fs::path make_branching_chain(const fs::path& base, int levels) {
  fs::path folder = base;
  for (int level = 1; level <= levels; ++level) {
    folder /= "d";
    // Also creates the d above it. Even 300 levels add only about 600 characters, so ordinary
    // paths still reach the bottom.
    fs::create_directories(folder / "z");
    std::ofstream(folder / "z" / "leaf") << level;
  }
  return folder;
}

// The count includes the descriptor that reads the listing itself. It is there in every count, so
// it drops out when two are compared.
size_t open_descriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(WalkerTest, ClimbsBackThroughFoldersWhoseDescriptorsWereGivenUp) {
  constexpr int kLevels = 300;  // well past the levels that keep a descriptor
  const fs::path deepest = make_branching_chain(dir_, kLevels);
  const size_t before = open_descriptors();
  size_t most_open = 0;
  size_t leaves = 0;
  size_t errors = 0;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    errors += e.error.has_value();
    if (e.path().filename() == "leaf") ++leaves;
    // Taken at the bottom of the chain, where the walk is inside the most folders at once.
    if (e.path() == deepest / "z") most_open = open_descriptors();
    return WalkAction::kContinue;
  }));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(leaves, static_cast<size_t>(kLevels));
  // With 128 levels holding a descriptor, the rise falls between the two bounds with a little room
  // on either side. One descriptor for each of the 300 levels would break the upper bound.
  EXPECT_GT(most_open, before + 100);  // the deepest levels do hold theirs
  EXPECT_LE(most_open, before + 140);
}

TEST_F(WalkerTest, AFolderMovedOutDuringTheWalkLeavesTheFoldersAboveItReachable) {
  constexpr int kLevels = 300;
  const fs::path deepest = make_branching_chain(dir_, kLevels);
  // The deepest 128 levels keep descriptors; the one moved is the shallowest
  // of them, so ".." of it no longer leads to the folder above, which had
  // given its descriptor up.
  fs::path moved = dir_;
  // 300 - 127 is 173, so this builds the path of the folder at level 173. Levels 173 to 300 are
  // the 128 that keep descriptors.
  for (int level = 1; level <= kLevels - 127; ++level) moved /= "d";
  std::vector<fs::path> leaves;
  size_t errors = 0;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    errors += e.error.has_value();
    if (e.path().filename() == "leaf") leaves.push_back(e.path());
    // At this point the walk has entered the whole chain but seen no leaf yet, so each one is
    // reached on the climb after the move.
    if (e.path() == deepest / "z") fs::rename(moved, dir_ / "moved");
    return WalkAction::kContinue;
  }));
  EXPECT_EQ(errors, 0u);
  // Ends the test if leaves are lacking, since front() and back() need a list that is not empty.
  ASSERT_EQ(leaves.size(), static_cast<size_t>(kLevels));
  // Below the moved folder the walk went on inside it, under the names it had;
  // above it, every folder was reached again by name.
  EXPECT_EQ(leaves.front(), deepest / "z" / "leaf");
  // The climb goes from level 300 to level 1, so the last leaf is the one under the topmost d.
  EXPECT_EQ(leaves.back(), dir_ / "d" / "z" / "leaf");
}

// The root itself is not handed to the visitor, so an empty one leaves the list empty.
TEST_F(WalkerTest, EmptyRootVisitsNothing) { EXPECT_TRUE(walk().empty()); }

}  // namespace
}  // namespace tidewell::platform
