/*
 * Starts real copies of a probe program as separate processes and checks which one becomes
 * primary, what reaches it and what is left on disk. Each test works in its own temporary folder;
 * the copies share the lock folder "data", while their socket folder may differ. A test that needs
 * a running primary first waits for its "primary" line, then starts the next copy, and finally
 * reads the remaining output and collects the exit status. The last two tests call acquire
 * directly, because they look at the error it returns.
 */
#include "tidewell/shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::shell {
namespace {

namespace fs = std::filesystem;

// A running tidewell-single-instance-probe. Spawned with posix_spawn rather
// than GLib's subprocess helper, whose worker thread ThreadSanitizer cannot see
// synchronise.
class Probe {
 public:
  Probe(const fs::path& lock_folder, const fs::path& socket_folder, const std::string& count,
        const std::vector<std::string>& arguments, const fs::path& working_folder) {
    std::vector<std::string> argv = {TIDEWELL_PROBE, lock_folder.string(), socket_folder.string(),
                                     count};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of argv, so argv must be complete before they are taken
    // and must outlive the spawn. The closing null marks the end of the list for posix_spawn.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of every probe that is started. The copy made by dup2
    // does not carry the flag, so the probe's standard output stays open.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The folder changes in the child alone, before the program is executed; the test process
    // keeps its own working folder.
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    EXPECT_EQ(::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ), 0);
    // The parent's write end has to be closed after the spawn as well: while it stayed open,
    // finish() would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  // Covers tests that leave early through a failed ASSERT with a copy still running. finish() and
  // kill_hard() reset pid_, so a process already collected is not signalled again.
  ~Probe() {
    if (pid_ > 0) kill_hard();
    if (output_ >= 0) ::close(output_);
  }

  // The first line it prints (blocks until it is there).
  std::string first_line() {
    // Reads one byte at a time so that nothing after the newline is taken from the pipe; finish()
    // still has to find it there. If the probe ends without printing, the result is an empty
    // string.
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    first_ += line + "\n";
    return line;
  }

  // Everything it printed, once it has ended, and its exit status.
  std::string finish(int* exit_status) {
    // The pipe is drained before the wait, because a probe blocked on a full pipe would never end.
    std::string rest;
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(output_, chunk, sizeof(chunk))) > 0)
      rest.append(chunk, static_cast<size_t>(n));
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return first_ + rest;
  }

  // SIGKILL cannot be caught, so the probe gets no chance to remove its socket. After the wait the
  // process is gone, and any lock it held with it.
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string first_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Two of the names contain a space, so paths with spaces go through the lock file, the socket
  // and the handover.
  void SetUp() override {
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "other run");
    fs::create_directories(dir_ / "work dir");
  }
  // A copy started with the test's data and runtime folders.
  std::unique_ptr<Probe> start(int count, const std::vector<std::string>& arguments,
                               const fs::path& working_folder, const char* run = "run") {
    return std::make_unique<Probe>(dir_ / "data", dir_ / run, std::to_string(count), arguments,
                                   working_folder);
  }
  // Must stay declared before dir_, which is initialised from it.
  const platform::testing::TempFolder folder_{"tidewell-instance"};
  const fs::path dir_ = folder_.path();
};

TEST_F(SingleInstanceTest, SixSimultaneousStartsGiveOnePrimaryThatHearsTheOtherFive) {
  std::vector<std::unique_ptr<Probe>> probes;
  // All six are started before any is waited for, and each gets the count 5 because any of them
  // may turn out to be the primary.
  for (int i = 0; i < 6; ++i) {
    // Half of them with another runtime folder: the lock is what they share.
    probes.push_back(start(5, {"copy" + std::to_string(i)}, dir_ / "work dir",
                           i % 2 == 0 ? "run" : "other run"));
  }
  int primaries = 0;
  int handed_over = 0;
  std::string primary_output;
  for (auto& probe : probes) {
    int status = -1;
    const std::string output = probe->finish(&status);
    EXPECT_EQ(status, 0) << output;
    if (output.starts_with("primary\n")) {
      ++primaries;
      primary_output = output;
    } else {
      EXPECT_EQ(output, "handed over\n");
      ++handed_over;
    }
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(handed_over, 5);
  // Five handovers, each with its copy's arguments and working folder.
  std::vector<std::string> lines;
  // Every line ends in a newline: "primary\nh\n" yields "primary" from 0 to 7, then "h" from 8.
  size_t start = 0;
  while (start < primary_output.size()) {
    const size_t end = primary_output.find('\n', start);
    lines.push_back(primary_output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << primary_output;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("handover " + (dir_ / "work dir").string() + " copy"))
        << lines[i];
  }
}

TEST_F(SingleInstanceTest, TheSocketOfAKilledPrimaryIsTakenOver) {
  struct Case {
    const char* name;
    const char* killed_run;
    const char* next_run;
  };
  const Case cases[] = {
      {"the same runtime folder", "run", "run"},
      {"another runtime folder", "run", "other run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A count of 100 is never reached here, so the copy keeps running until it is killed.
      auto killed = start(100, {}, dir_, c.killed_run);
      ASSERT_EQ(killed->first_line(), "primary");
      killed->kill_hard();
    }
    ASSERT_TRUE(fs::exists(dir_ / c.killed_run / "instance.sock"));  // left behind

    auto next = start(1, {"first"}, dir_, c.next_run);
    ASSERT_EQ(next->first_line(), "primary");
    // This copy uses the killed copy's runtime folder. In the second case the new primary listens
    // elsewhere, so the handover works only if the old socket is not taken for the live one.
    auto second =
        start(1, {"/usr/bin/tidewell-desktop", "--background"}, dir_ / "work dir", c.killed_run);
    int status = -1;
    EXPECT_EQ(second->finish(&status), "handed over\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(next->finish(&status), "primary\nhandover " + (dir_ / "work dir").string() +
                                         " /usr/bin/tidewell-desktop|--background\n");
    EXPECT_EQ(status, 0);
  }
}

TEST_F(SingleInstanceTest, TheLockFileNamesTheRunningCopysSocket) {
  auto primary = start(1, {}, dir_, "other run");
  ASSERT_EQ(primary->first_line(), "primary");
  // Read only after "primary" was printed, since the copy may not have written the file before
  // that.
  std::ifstream lock(dir_ / "data" / "instance.lock");
  std::string line;
  std::getline(lock, line);
  EXPECT_EQ(line, (dir_ / "other run" / "instance.sock").string());
  EXPECT_FALSE(fs::exists(dir_ / "run" / "instance.sock"));
  // Started with "run", where no socket exists, so it can reach the primary only through the
  // shared lock folder.
  auto second = start(1, {"x"}, dir_);
  int status = -1;
  EXPECT_EQ(second->finish(&status), "handed over\n");
}

TEST_F(SingleInstanceTest, AskingToEndHandsOverAndReturnsOnceTheCopyHasEnded) {
  // The primary ends after one handover, as the program does on "--quit".
  auto primary = start(1, {}, dir_);
  ASSERT_EQ(primary->first_line(), "primary");
  // Built directly because start() accepts only a numeric count. Its runtime folder differs from
  // the primary's, so the request also has to find the socket elsewhere.
  Probe asking(dir_ / "data", dir_ / "other run", "end", {"/usr/bin/tidewell-desktop", "--quit"},
               dir_ / "work dir");
  int status = -1;
  EXPECT_EQ(asking.finish(&status), "ended\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(primary->finish(&status), "primary\nhandover " + (dir_ / "work dir").string() +
                                          " /usr/bin/tidewell-desktop|--quit\n");
  // Nobody holds the lock now: the next start is the running copy.
  auto next = start(0, {}, dir_);
  EXPECT_EQ(next->finish(&status), "primary\n");
}

TEST_F(SingleInstanceTest, AskingToEndWithNoCopyRunningStartsNone) {
  Probe asking(dir_ / "data", dir_ / "run", "end", {"/usr/bin/tidewell-desktop", "--quit"}, dir_);
  int status = -1;
  EXPECT_EQ(asking.finish(&status), "none running\n");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "run" / "instance.sock"));
  // With a count of 0 a copy that becomes primary ends at once, which shows that the request left
  // no lock held.
  auto next = start(0, {}, dir_);
  EXPECT_EQ(next->finish(&status), "primary\n");
}

TEST_F(SingleInstanceTest, AnEndedPrimaryRemovesItsSocket) {
  {
    auto ended = start(0, {}, dir_);
    int status = -1;
    EXPECT_EQ(ended->finish(&status), "primary\n");
    EXPECT_EQ(status, 0);
  }
  EXPECT_FALSE(fs::exists(dir_ / "run" / "instance.sock"));
}

TEST_F(SingleInstanceTest, ALockFileThatCannotBeOpenedIsAnError) {
  // A directory in the lock file's place cannot be opened for writing, whatever rights the user
  // running the test has.
  fs::create_directory(dir_ / "data" / "instance.lock");
  auto outcome = SingleInstance::acquire({dir_ / "data", dir_ / "run"}, Handover{{"x"}, "/"});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is_io(EISDIR)) << outcome.error().chain();
}

TEST_F(SingleInstanceTest, AFolderTooLongForASocketIsRefused) {
  // 120 characters fit in one folder name, so the folder itself can be made, but they already
  // exceed the 108 bytes Linux allows for a socket path.
  const fs::path deep = dir_ / std::string(120, 'x');
  fs::create_directories(deep);
  auto outcome = SingleInstance::acquire({dir_ / "data", deep}, Handover{{"x"}, "/"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().outermost(),
            "runtime folder path is too long for a socket: " + (deep / "instance.sock").string());
}

}  // namespace
}  // namespace tidewell::shell
