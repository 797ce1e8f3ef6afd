/*
 * Runs walk_tree over small trees made on disk and checks which entries the visitor sees, in what
 * order and with what text, type, depth and metadata. Most tests go through the fixture's walk
 * helper, which records each entry relative to the root and can let a test choose the action to
 * return. Others call walk_tree directly to look at full paths, metadata or a refused root. Each
 * test has a fresh folder, removed afterwards.
 */
#include "tidewell/platform/walker.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fresh_folder.h"
#include "tidewell/platform/file.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// What a test keeps of an entry, copied out during the visit so that it can be compared once the
// walk is over.
struct Seen {
  std::string relative;  // UTF-8, '\' between names
  FileType type;
  size_t depth;
  bool error;
};

class WindowsWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::fresh_folder("walker"); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Records every entry, then asks extra what to do next, or continues if there is none. The walk
  // must succeed, and a walk ended by kStop counts as a success too.
  std::vector<Seen> walk(const fs::path& root,
                         const std::function<WalkAction(const WalkEntry&)>& extra = nullptr) {
    std::vector<Seen> seen;
    const std::string prefix = text_of(root);
    auto status = walk_tree(root, [&](const WalkEntry& e) {
      EXPECT_EQ(e.text.rfind(prefix, 0), 0u) << e.text;
      std::string relative = e.text.substr(prefix.size());
      // Drops the one separator left after the root: with the root "C:\t", the text "C:\t\a\y"
      // becomes "\a\y" and then "a\y".
      if (!relative.empty() && (relative[0] == '\\' || relative[0] == '/')) relative.erase(0, 1);
      // Recorded before extra is asked, so an entry that is skipped or stopped at still appears in
      // the list.
      seen.push_back(Seen{relative, e.type, e.depth, e.error.has_value()});
      return extra ? extra(e) : WalkAction::kContinue;
    });
    EXPECT_TRUE(status) << status.error().chain();
    return seen;
  }

  // Gives UTF-8 whatever the system's code page is, which path::string() would not promise on
  // Windows.
  static std::string text_of(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  }

  fs::path dir_;
};

std::vector<std::string> relatives(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.relative);
  return out;
}

// Names are ordered by character value, not as Windows compares them: "B2" comes before "a"
// because 'B' is 0x42 and 'a' is 0x61. The files are written in another order, so the sorting has
// to come from the walk.
TEST_F(WindowsWalkerTest, VisitsANestedTreeDepthFirstInNameOrder) {
  fs::create_directories(dir_ / "b" / "inner");
  fs::create_directories(dir_ / "a");
  write(dir_ / "c.txt");
  write(dir_ / "a" / "z");
  write(dir_ / "a" / "y");
  write(dir_ / "b" / "inner" / "deep.txt");
  write(dir_ / "B2");

  const auto seen = walk(dir_);
  EXPECT_EQ(relatives(seen), (std::vector<std::string>{"B2", "a", "a\\y", "a\\z", "b", "b\\inner",
                                                       "b\\inner\\deep.txt", "c.txt"}));
  std::map<std::string, Seen> by_name;
  for (const auto& s : seen) by_name.emplace(s.relative, s);
  EXPECT_EQ(by_name.at("a").type, FileType::kDirectory);
  EXPECT_EQ(by_name.at("a\\y").type, FileType::kRegular);
  // Depth counts the names below the root: 1 for "a" and 3 for "b\inner\deep.txt".
  EXPECT_EQ(by_name.at("a").depth, 1u);
  EXPECT_EQ(by_name.at("b\\inner\\deep.txt").depth, 3u);
  for (const auto& s : seen) EXPECT_FALSE(s.error) << s.relative;
}

// The visitor sees UTF-8 text, and the entry's path names the file itself.
TEST_F(WindowsWalkerTest, NamesOutsideAsciiComeAsUtf8AndNameTheirFiles) {
  const fs::path name(L"\u00e9t\u00e9 \u4e2d\u6587 \U0001F600.txt");
  write(dir_ / name);
  std::vector<fs::path> paths;
  std::vector<std::string> names;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    paths.push_back(e.path());
    names.emplace_back(e.name());
    return WalkAction::kContinue;
  }));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], dir_ / name);
  EXPECT_TRUE(fs::exists(paths[0]));
  // The last character before ".txt" lies outside the basic plane: two wchar_t units in the file
  // name, but one four-byte sequence in UTF-8.
  EXPECT_EQ(names[0], "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80.txt");
}

struct RootSpelling {
  const char* name;
  std::function<fs::path(const fs::path& dir)> spell;
  const char* expected_text_after;  // what follows the spelling for the entry "f"
};

// Only the spelling with a trailing separator expects a plain "f" after it, since the root already
// ends in the separator that the others need added.
const RootSpelling kSpellings[] = {
    {"AsMade", [](const fs::path& d) { return d; }, "\\f"},
    {"TrailingSeparator", [](const fs::path& d) { return fs::path(d.native() + L"\\"); }, "f"},
    {"ForwardSlashes",
     [](const fs::path& d) {
       // Only the separators change, so the path still names the same folder.
       std::wstring text = d.native();
       for (wchar_t& c : text) {
         if (c == L'\\') c = L'/';
       }
       return fs::path(text);
     },
     "\\f"},
    {"VerbatimPrefix", [](const fs::path& d) { return fs::path(L"\\\\?\\" + d.native()); }, "\\f"},
};

void PrintTo(const RootSpelling& c, std::ostream* out) { *out << c.name; }

class SpellingTest : public WindowsWalkerTest,
                     public ::testing::WithParamInterface<RootSpelling> {};

// Entries carry the root exactly as given, joined as fs::path joins.
TEST_P(SpellingTest, EntriesKeepTheRootAsGiven) {
  write(dir_ / "f");
  // Made absolute first, because Windows does not resolve relative paths behind the verbatim
  // prefix.
  const fs::path root = GetParam().spell(fs::absolute(dir_));
  std::vector<std::string> texts;
  std::vector<fs::path> paths;
  auto walked = walk_tree(root, [&](const WalkEntry& e) {
    texts.push_back(e.text);
    paths.push_back(e.path());
    return WalkAction::kContinue;
  });
  ASSERT_TRUE(walked) << walked.error().chain();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], text_of(root) + GetParam().expected_text_after);
  EXPECT_EQ(paths[0], root / "f");
}

INSTANTIATE_TEST_SUITE_P(Roots, SpellingTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowsWalkerTest, SkipLeavesAFolderUnvisitedAndStopEndsTheWalk) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  write(dir_ / "a" / "f");
  write(dir_ / "b" / "f");
  write(dir_ / "c");
  // Skipping "a" leaves out "a\f" but not "a" itself, and the walk goes on with "b".
  auto skipped = walk(dir_, [](const WalkEntry& e) {
    return e.name() == "a" ? WalkAction::kSkip : WalkAction::kContinue;
  });
  EXPECT_EQ(relatives(skipped), (std::vector<std::string>{"a", "b", "b\\f", "c"}));
  // Stopping at "b" leaves out its contents and also "c", which would have come after it.
  auto stopped = walk(dir_, [](const WalkEntry& e) {
    return e.name() == "b" ? WalkAction::kStop : WalkAction::kContinue;
  });
  EXPECT_EQ(relatives(stopped), (std::vector<std::string>{"a", "a\\f", "b"}));
}

TEST_F(WindowsWalkerTest, PathsLongerThanTheClassicLimitAreWalked) {
  fs::path deep = dir_;
  // Twelve names of 100 characters with their separators add 1,212 characters, more than the 1,040
  // of four times MAX_PATH. Each single name stays within the file system's limit of 255.
  for (int i = 0; i < 12; ++i) deep /= std::string(100, static_cast<char>('a' + i));
  std::error_code made;
  fs::create_directories(deep, made);
  ASSERT_FALSE(made) << made.message();
  ASSERT_GT(deep.native().size(), static_cast<size_t>(MAX_PATH) * 4);
  write(deep / "leaf");
  std::vector<fs::path> leaves;
  ASSERT_TRUE(walk_tree(dir_, [&](const WalkEntry& e) {
    if (e.name() == "leaf") leaves.push_back(e.path());
    // A failure on one entry is handed to the visitor, so the walk's own result would not show it.
    if (e.error) ADD_FAILURE() << e.error->chain();
    return WalkAction::kContinue;
  }));
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0], deep / "leaf");
}

TEST_F(WindowsWalkerTest, ALinkToAFolderIsReportedAndNotFollowed) {
  fs::create_directories(dir_ / "real");
  write(dir_ / "real" / "f");
  std::error_code linked;
  fs::create_directory_symlink(dir_ / "real", dir_ / "link", linked);
  // Windows may refuse to create links without a privilege or developer mode, which says nothing
  // about the walk.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  const auto seen = walk(dir_);
  EXPECT_EQ(relatives(seen), (std::vector<std::string>{"link", "real", "real\\f"}));
  // "link" sorts before "real", so it is the first entry. No "link\f" in the list above shows that
  // it was not entered.
  EXPECT_EQ(seen[0].type, FileType::kSymlink);
  // A link as the root is refused, as on Linux.
  auto refused = walk_tree(dir_ / "link", [](const WalkEntry&) { return WalkAction::kContinue; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io(ELOOP)) << refused.error().chain();
}

struct RootRefusal {
  const char* name;
  // Creates what the case needs in the given folder and returns the root to be refused.
  std::function<fs::path(const fs::path& dir)> make;
  std::errc expected;
};

const RootRefusal kRefusals[] = {
    {"Missing", [](const fs::path& d) { return d / "missing"; },
     std::errc::no_such_file_or_directory},
    {"AFile",
     [](const fs::path& d) {
       write(d / "file");
       return d / "file";
     },
     std::errc::not_a_directory},
};

void PrintTo(const RootRefusal& c, std::ostream* out) { *out << c.name; }

class RootRefusalTest : public WindowsWalkerTest,
                        public ::testing::WithParamInterface<RootRefusal> {};

TEST_P(RootRefusalTest, FailsWithTheSystemErrorAndNoContext) {
  const fs::path root = GetParam().make(dir_);
  bool visited = false;
  auto walked = walk_tree(root, [&](const WalkEntry&) {
    visited = true;
    return WalkAction::kContinue;
  });
  ASSERT_FALSE(walked);
  // A bad root must be found before the visitor is called at all.
  EXPECT_FALSE(visited);
  EXPECT_EQ(walked.error().io_code(), GetParam().expected) << walked.error().chain();
  // A single message means that walk_tree adds no text of its own to the system's error.
  EXPECT_EQ(walked.error().messages().size(), 1u) << walked.error().chain();
}

INSTANTIATE_TEST_SUITE_P(Roots, RootRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowsWalkerTest, FilesCarryTheirOwnMetadataOnlyWhenAskedFor) {
  fs::create_directories(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "f.txt", std::ios::binary) << "twelve bytes";
  std::map<std::string, std::optional<FileMetadata>> read;
  // The order matters: the map is cleared on each pass, so after the loop it holds what the
  // metadata pass read, and the checks below rely on that.
  for (const WalkReads reads : {WalkReads::kNames, WalkReads::kFileMetadata}) {
    read.clear();
    auto status = walk_tree(
        dir_,
        [&](const WalkEntry& e) {
          read[text_of(e.path().lexically_relative(dir_))] = e.metadata;
          return WalkAction::kContinue;
        },
        reads);
    ASSERT_TRUE(status) << status.error().chain();
    ASSERT_EQ(read.size(), 2u);
    if (reads == WalkReads::kNames) {
      for (const auto& [name, metadata] : read) EXPECT_FALSE(metadata) << name;
    }
  }
  // A folder carries no metadata even when it is asked for; only files do.
  EXPECT_FALSE(read["sub"]);
  ASSERT_TRUE(read["sub\\f.txt"]);
  Result<FileMetadata> looked = lstat_path(dir_ / "sub" / "f.txt");
  ASSERT_TRUE(looked) << looked.error().chain();
  EXPECT_EQ(read["sub\\f.txt"]->type, FileType::kRegular);
  // The text "twelve bytes" is 12 characters long, written in binary mode.
  EXPECT_EQ(read["sub\\f.txt"]->size, 12u);
  // Compared with a separate lookup of the same file, so the walk must give the same identity and
  // time as lstat_path.
  EXPECT_EQ(read["sub\\f.txt"]->inode, looked->inode);
  EXPECT_EQ(read["sub\\f.txt"]->modified, looked->modified);
}

}  // namespace
}  // namespace tidewell::platform
