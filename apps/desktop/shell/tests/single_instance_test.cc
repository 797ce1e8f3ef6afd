#include "tidewell/shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_folder.h"

namespace tidewell::shell {
namespace {

namespace fs = std::filesystem;

// A running tidewell-single-instance-probe.
class Probe {
 public:
  Probe(const fs::path& folder, int count, const std::vector<std::string>& arguments,
        const fs::path& working_folder) {
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_set_cwd(launcher, working_folder.c_str());
    std::vector<std::string> argv = {TIDEWELL_PROBE, folder.string(), std::to_string(count)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<const char*> raw;
    for (const auto& a : argv) raw.push_back(a.c_str());
    raw.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
    EXPECT_NE(process_, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
  }
  ~Probe() {
    if (process_ != nullptr) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
  }

  // The first line it prints (blocks until it is there).
  std::string first_line() {
    GInputStream* out = g_subprocess_get_stdout_pipe(process_);
    std::string line;
    char c = 0;
    while (g_input_stream_read(out, &c, 1, nullptr, nullptr) == 1 && c != '\n') line += c;
    first_ += line + "\n";
    return line;
  }

  // Everything it printed, once it has ended, and its exit status.
  std::string finish(int* exit_status) {
    g_autofree char* rest = nullptr;
    GError* error = nullptr;
    EXPECT_TRUE(g_subprocess_communicate_utf8(process_, nullptr, nullptr, &rest, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    *exit_status = g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
    return first_ + (rest != nullptr ? rest : "");
  }

  void kill_hard() {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }

 private:
  GSubprocess* process_ = nullptr;
  std::string first_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::fresh_test_folder("instance");
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "work dir");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SingleInstanceTest, SixSimultaneousStartsGiveOnePrimaryThatHearsTheOtherFive) {
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 6; ++i) {
    probes.push_back(std::make_unique<Probe>(dir_ / "run", 5,
                                             std::vector<std::string>{"copy" + std::to_string(i)},
                                             dir_ / "work dir"));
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
  {
    Probe killed(dir_ / "run", 100, {}, dir_);
    ASSERT_EQ(killed.first_line(), "primary");
    killed.kill_hard();
  }
  ASSERT_TRUE(fs::exists(dir_ / "run" / "instance.sock"));  // left behind

  Probe next(dir_ / "run", 1, {"first"}, dir_);
  ASSERT_EQ(next.first_line(), "primary");
  Probe second(dir_ / "run", 1, {"/usr/bin/tidewell-desktop", "--background"}, dir_ / "work dir");
  int status = -1;
  EXPECT_EQ(second.finish(&status), "handed over\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(next.finish(&status), "primary\nhandover " + (dir_ / "work dir").string() +
                                      " /usr/bin/tidewell-desktop|--background\n");
  EXPECT_EQ(status, 0);
}

TEST_F(SingleInstanceTest, AnEndedPrimaryRemovesItsSocket) {
  {
    Probe ended(dir_ / "run", 0, {}, dir_);
    int status = -1;
    EXPECT_EQ(ended.finish(&status), "primary\n");
    EXPECT_EQ(status, 0);
  }
  EXPECT_FALSE(fs::exists(dir_ / "run" / "instance.sock"));
}

TEST_F(SingleInstanceTest, ALockFileThatCannotBeOpenedIsAnError) {
  fs::create_directory(dir_ / "run" / "instance.lock");
  auto outcome = SingleInstance::acquire(dir_ / "run", Handover{{"x"}, "/"});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is_io(EISDIR)) << outcome.error().chain();
}

TEST_F(SingleInstanceTest, AFolderTooLongForASocketIsRefused) {
  const fs::path deep = dir_ / std::string(120, 'x');
  fs::create_directories(deep);
  auto outcome = SingleInstance::acquire(deep, Handover{{"x"}, "/"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().outermost(),
            "runtime folder path is too long for a socket: " + (deep / "instance.sock").string());
}

}  // namespace
}  // namespace tidewell::shell
