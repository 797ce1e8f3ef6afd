/*
 * Checks a log that writes timed lines to a private file and rotates it by size. The tests open
 * the log on a temporary folder, write messages through it, then read the files back from disk,
 * cutting off the fixed-width prefix to compare bare messages. In rotated sets the plain name
 * holds the newest messages, and higher number suffixes hold older ones.
 */
#include "tidewell/platform/file_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// "2026-01-02T03:04:05.678Z error: " before each message.
constexpr size_t kPrefix = 32;

// A file that can't be opened reads as an empty string, so a missing log shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The messages a file holds, without their prefixes, in order.
std::vector<std::string> messages_in(const fs::path& path) {
  std::vector<std::string> found;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    // The cut fits "error: " lines: 24 characters of time, a space and 7 more make 32. A "warning:
    // " line would keep ": " before its message. Shorter lines are marked rather than dropped, so
    // that they fail the comparison.
    found.push_back(line.size() >= kPrefix ? line.substr(kPrefix) : "short line: " + line);
  }
  return found;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission
// bits along with setuid, setgid and sticky.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class FileLogTest : public ::testing::Test {
 protected:
  // The order matters, as each path is built from the member before it. Neither "state" nor the
  // folder below it exists yet: a test either creates them or leaves that to open_file_log.
  const testing::TempFolder temp_{"tidewell-file-log"};
  const fs::path folder_ = temp_.path() / "state" / "app.tidewell.utility";
  const fs::path file_ = folder_ / "tidewell.log";
};

TEST_F(FileLogTest, MessagesAreTimedLinesInAnOwnerOnlyFile) {
  auto log = open_file_log(folder_, "tidewell.log");
  ASSERT_TRUE(log) << log.error().chain();
  log->error("first");
  // A line break inside a message starts a new line with a full prefix of its own, so every line
  // in the file can be read alone.
  log->warning("second\nsecond's other line");
  log->notice("third");
  // The 23 characters are date and time down to milliseconds, as in "2026-01-02T03:04:05.678". The
  // pattern must match the whole file, so an extra line would fail it.
  EXPECT_THAT(read_file(file_), MatchesRegex("[-0-9T:.]{23}Z error: first\n"
                                             "[-0-9T:.]{23}Z warning: second\n"
                                             "[-0-9T:.]{23}Z warning: second's other line\n"
                                             "[-0-9T:.]{23}Z notice: third\n"));
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(FileLogTest, AFullFileIsRotatedAndOnlyTheKeptFilesRemain) {
  // Each message below is one line of kPrefix + 8 + 1 = 41 bytes; three fit
  // in 130 bytes, a fourth would not.
  struct Case {
    const char* name;
    int messages;
    unsigned kept_files;
    std::vector<std::vector<std::string>> files;  // NAME, NAME.1, ...
  };
  auto numbered = [](int from, int to) {
    std::vector<std::string> texts;
    for (int i = from; i <= to; ++i) texts.push_back("message" + std::to_string(i));
    return texts;
  };
  // Three lines take 123 bytes and a fourth would make 164, so 4 starts a new file. With ten
  // messages the files would be 1-3, 4-6, 7-9 and 10; keeping three drops 1-3.
  const Case cases[] = {
      {"three fit in one file", 3, 3, {numbered(1, 3)}},
      {"the fourth starts a new file", 4, 3, {numbered(4, 4), numbered(1, 3)}},
      {"three files full", 9, 3, {numbered(7, 9), numbered(4, 6), numbered(1, 3)}},
      {"the oldest file is dropped", 10, 3, {numbered(10, 10), numbered(7, 9), numbered(4, 6)}},
      {"two kept files", 8, 2, {numbered(7, 8), numbered(4, 6)}},
      {"one kept file", 5, 1, {numbered(4, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, because the files are counted below and those of an earlier case
    // would be included.
    const testing::TempFolder temp("tidewell-file-log");
    const fs::path folder = temp.path() / "log";
    auto log =
        open_file_log(folder, "tidewell.log", {.max_bytes = 130, .kept_files = c.kept_files});
    ASSERT_TRUE(log) << log.error().chain();
    for (int i = 1; i <= c.messages; ++i) log->error("message" + std::to_string(i));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    // Counts every entry in the folder, so a file that should have been dropped is noticed even
    // under an unexpected name.
    ASSERT_EQ(files.size(), c.files.size());
    for (size_t number = 0; number < c.files.size(); ++number) {
      const fs::path path =
          folder / (number == 0 ? "tidewell.log" : "tidewell.log." + std::to_string(number));
      EXPECT_THAT(messages_in(path), ElementsAreArray(c.files[number])) << path;
      EXPECT_EQ(mode_of(path), 0600u) << path;
    }
  }
}

TEST_F(FileLogTest, AMessageLargerThanTheLimitIsKeptWholeInAFileOfItsOwn) {
  auto log = open_file_log(folder_, "tidewell.log", {.max_bytes = 100, .kept_files = 3});
  ASSERT_TRUE(log);
  log->error("small");
  // With prefix and line end this message takes 333 bytes against a limit of 100. It can't share a
  // file with "small", nor "after" with it, so three messages end up in three files.
  const std::string large(300, 'x');
  log->error(large);
  log->error("after");
  EXPECT_THAT(messages_in(fs::path(file_.string() + ".2")), ElementsAreArray({"small"}));
  EXPECT_THAT(messages_in(fs::path(file_.string() + ".1")), ElementsAreArray({large}));
  EXPECT_THAT(messages_in(file_), ElementsAreArray({"after"}));
}

TEST_F(FileLogTest, AnExistingFileIsAppendedToAndMadePrivate) {
  fs::create_directories(folder_);
  std::ofstream(file_) << "2026-01-02T03:04:05.678Z error: earlier\n";
  // Readable by others on purpose: opening must narrow the mode of a file it did not create.
  fs::permissions(file_, fs::perms(0644));
  auto log = open_file_log(folder_, "tidewell.log");
  ASSERT_TRUE(log);
  log->error("later");
  EXPECT_THAT(messages_in(file_), ElementsAreArray({"earlier", "later"}));
  EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(FileLogTest, ALinkAtTheFileNameIsRefused) {
  fs::create_directories(folder_);
  const fs::path elsewhere = temp_.path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "not a log\n";
  fs::create_symlink(elsewhere, file_);
  auto log = open_file_log(folder_, "tidewell.log");
  ASSERT_FALSE(log);
  // ELOOP is what open reports for a link in the last place when told not to follow it.
  EXPECT_TRUE(log.error().is_io(ELOOP)) << log.error().chain();
  // The link's target must not gain a line, even though the open failed.
  EXPECT_EQ(read_file(elsewhere), "not a log\n");
}

TEST_F(FileLogTest, AFileWhereTheFolderBelongsIsAnErrorNamingIt) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "a file\n";
  auto log = open_file_log(folder_, "tidewell.log");
  ASSERT_FALSE(log);
  EXPECT_TRUE(log.error().is_io(ENOTDIR)) << log.error().chain();
  EXPECT_NE(log.error().chain().find(folder_.string()), std::string::npos) << log.error().chain();
}

TEST_F(FileLogTest, ThreadsWritingAtOnceLoseNoLineAndSplitNone) {
  // Room for everything: 800 lines of 45 bytes are 36000 bytes, and 91 lines fit in 4096, so about
  // nine files are needed. None of the 100 kept is dropped, and a missing line means a lost one.
  auto log = open_file_log(folder_, "tidewell.log", {.max_bytes = 4096, .kept_files = 100});
  ASSERT_TRUE(log);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  {
    // The jthreads join when this block ends, so all writing is over before the files are read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kEach; ++i) log->error("thread" + std::to_string(t) + " line");
      });
    }
  }
  int lines = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    for (const std::string& message : messages_in(entry.path())) {
      // Two lines run together or one cut in half would fail this pattern, while the count below
      // catches lines that vanished.
      EXPECT_THAT(message, MatchesRegex("thread[0-3] line"));
      ++lines;
    }
    EXPECT_LE(fs::file_size(entry.path()), 4096u);
  }
  EXPECT_EQ(lines, kThreads * kEach);
}

}  // namespace
}  // namespace tidewell::platform
