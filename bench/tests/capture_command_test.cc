// tidewell-bench capture, run as a process over real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tidewell/platform/testing/deep_folders.h"
#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/platform/testing/unprivileged.h"
#include "tidewell/storage/lookups.h"
#include "tidewell/storage/store.h"

namespace tidewell::bench {
namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;

// The child's exit code when it could not run the tool as asked.
constexpr int kCannotRun = 77;

// exit_code is -1 when the tool did not exit by itself, for example when a signal ended it.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty text.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own temporary folder, with the source tree in src and the tool's output in
// output. Stores are created beside them unless a test wants them to overlap.
class CaptureCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "output");
  }
  void TearDown() override { EXPECT_TRUE(pt::remove_inside(dir_)); }

  fs::path src(const std::string& relative = "") const {
    // Joining an empty path would leave a trailing slash, which would make the folder's text
    // differ from what the tool prints.
    return relative.empty() ? dir_ / "src" : dir_ / "src" / relative;
  }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Runs "tidewell-bench capture ARGS" in the folder cwd; as the user nobody
  // when unprivileged is set and this process runs as root. Fails when the
  // tool could not be run as asked.
  Result<ToolRun> capture(const std::vector<std::string>& args, const fs::path& cwd,
                          bool unprivileged = false) {
    // The output files lie outside src, so a capture of src does not count them. Each run
    // truncates them.
    const fs::path out_path = dir_ / "output" / "out";
    const fs::path err_path = dir_ / "output" / "err";
    platform::UniqueFd out(
        ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    platform::UniqueFd err(
        ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid() || !err.valid()) return fail(Error::io(errno).context("output files"));
    std::vector<std::string> argv_text{TIDEWELL_BENCH_BINARY, "capture"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must not change from here to execv. The closing null
    // pointer is what execv takes as the end of the list.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return fail(Error::io(errno).context("fork"));
    if (pid == 0) {
      // The copies made by dup2 stay open across execv, while the originals close because of
      // O_CLOEXEC. The folder is entered before privileges are dropped.
      if (::dup2(out.get(), STDOUT_FILENO) < 0 || ::dup2(err.get(), STDERR_FILENO) < 0 ||
          ::chdir(cwd.c_str()) != 0) {
        ::_exit(kCannotRun);
      }
      // Standard error already leads to the err file, so the reason for a failed drop reaches the
      // parent in run.err.
      if (unprivileged) {
        if (Status dropped = pt::drop_to_unprivileged(); !dropped) {
          const std::string why = dropped.error().chain() + "\n";
          (void)::write(STDERR_FILENO, why.data(), why.size());
          ::_exit(kCannotRun);
        }
      }
      ::execv(argv[0], argv.data());
      ::_exit(kCannotRun);
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would stay 0 and read as a
    // successful exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The output is read only after the child has ended, so it is complete. Exit code 77 is
    // reserved: a tool that returned it would count as not run.
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path), slurp(err_path)};
    if (run.exit_code == kCannotRun) {
      return fail(Error::message("cannot run tidewell-bench as asked: " + run.err));
    }
    return run;
  }

  // The paths the store at data_root holds a live history for.
  std::set<fs::path> live_paths(const fs::path& data_root) {
    // Opens the store in the test process, so call this after capture has returned. A store that
    // cannot be opened fails the test and gives an empty set.
    auto store = storage::open_store(data_root);
    EXPECT_TRUE(store) << store.error().chain();
    if (!store) return {};
    auto live = storage::list_live_paths(**store);
    EXPECT_TRUE(live) << live.error().chain();
    return live ? std::set<fs::path>(live->begin(), live->end()) : std::set<fs::path>{};
  }

  // Must be declared before dir_, which is initialised from it.
  const pt::TempFolder folder_{"tidewell-bench-capture"};
  const fs::path dir_ = folder_.path();
};

// One figure of the tool's JSON line, or -1 when it is missing.
long long figure(const std::string& out, const std::string& name) {
  // The quotes, colon and single space are part of the match, so the tool's JSON spacing matters.
  // Parsing stops at the first character that is no digit: "bytes": 12, gives 12, and a fraction
  // would lose its decimals.
  const std::string key = "\"" + name + "\": ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return -1;
  long long value = -1;
  const char* digits = out.data() + at + key.size();
  if (std::from_chars(digits, out.data() + out.size(), value).ec != std::errc()) return -1;
  return value;
}

// files, new_versions, unchanged, failed.
std::vector<long long> counts(const std::string& out) {
  return {figure(out, "files"), figure(out, "new_versions"), figure(out, "unchanged"),
          figure(out, "failed")};
}

TEST_F(CaptureCommandTest, RelativeRootsAreMadeAbsoluteAtTheStart) {
  write(src("a.txt"), "a");
  write(src("sub/b.txt"), "b");
  // Each case has its own store, so both files are new every time. No folder named nested is
  // created here, yet ./nested/../store-2 must still come out as store-2.
  const struct {
    const char* data_root;
    const char* source;
    fs::path store;
  } cases[] = {
      {"store-1", "src", dir_ / "store-1"},
      {"./nested/../store-2", "./src/", dir_ / "store-2"},
      {"src/../store-3", "src/sub/..", dir_ / "store-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_root);
    auto run = capture({"--data-root", c.data_root, c.source}, dir_);
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(counts(run->out), (std::vector<long long>{2, 2, 0, 0})) << run->out;
    // The recorded paths must be absolute and free of dots, whichever spelling the source had.
    EXPECT_EQ(live_paths(c.store), (std::set<fs::path>{src("a.txt"), src("sub/b.txt")}));
  }
}

TEST_F(CaptureCommandTest, TheDataRootInsideTheSourceIsLeftOutHoweverItIsNamed) {
  write(src("a.txt"), "a");
  fs::create_directories(src("store"));
  // The link lies outside src, so its own path gives no hint that it leads into the source.
  fs::create_directory_symlink(src("store"), dir_ / "store-link");
  // The first run creates the store inside the source; the later ones find
  // its database and objects there and must leave them alone too.
  const char* spellings[] = {"src/store", "./src/../src/store", "store-link"};
  for (size_t i = 0; i < std::size(spellings); ++i) {
    SCOPED_TRACE(spellings[i]);
    auto run = capture({"--data-root", spellings[i], "src"}, dir_);
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // The first run captures a.txt as new and the later two find it unchanged. files stays 1 only
    // if nothing inside the store is counted.
    EXPECT_EQ(counts(run->out), (std::vector<long long>{1, i == 0 ? 1 : 0, i == 0 ? 0 : 1, 0}))
        << run->out;
  }
  EXPECT_EQ(live_paths(src("store")), (std::set<fs::path>{src("a.txt")}));
}

TEST_F(CaptureCommandTest, ASourceInsideTheDataRootIsRefused) {
  fs::create_directories(dir_ / "store" / "inbox");
  write(dir_ / "store" / "inbox" / "a.txt", "a");
  // The data root itself counts as lying inside the data root, so both sources are refused with
  // the same message.
  for (const char* source : {"store", "store/inbox"}) {
    SCOPED_TRACE(source);
    auto run = capture({"--data-root", "store", source}, dir_);
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->exit_code, 2);
    EXPECT_EQ(run->err, "capture: source folder " + (dir_ / source).string() +
                            " lies inside the data root " + (dir_ / "store").string() + "\n");
    EXPECT_EQ(run->out, "");
  }
}

TEST_F(CaptureCommandTest, FoldersThatCannotBeReadAreFailuresWithTheirCause) {
  write(src("ok.txt"), "ok");
  write(src("nr/g"), "x");  // may be searched, not listed
  write(src("nx/f"), "x");  // may be listed, not searched
  fs::create_directories(dir_ / "store");
  // The modes set next bind the owner but not root, so the tree goes to the unprivileged user and
  // the tool runs as that user.
  ASSERT_TRUE(pt::give_to_unprivileged(dir_));
  ASSERT_EQ(::chmod(src("nr").c_str(), 0300), 0);
  ASSERT_EQ(::chmod(src("nx").c_str(), 0600), 0);

  auto run = capture({"--data-root", (dir_ / "store").string(), src().string()}, dir_, true);
  ::chmod(src("nr").c_str(), 0700);
  ::chmod(src("nx").c_str(), 0700);
  // The modes are restored before this point, so cleanup can enter the folders even when the test
  // is skipped.
  if (!run) GTEST_SKIP() << run.error().chain();
  EXPECT_EQ(run->exit_code, 1);
  // The two files are ok.txt and nx/f, whose name can be listed but whose metadata cannot be read.
  // The second failure is the walk of nr, so nr/g is never seen or counted.
  EXPECT_EQ(counts(run->out), (std::vector<long long>{2, 1, 0, 2})) << run->out;
  EXPECT_EQ(run->err, "capture " + src("nx/f").string() + ": read metadata " +
                          src("nx/f").string() + ": Permission denied (os error 13)\n" +
                          "capture: walk " + src("nr").string() +
                          ": Permission denied (os error 13)\n");
}

TEST_F(CaptureCommandTest, AFileBelowAPathLongerThanPathMaxIsCaptured) {
  write(src("top.txt"), "top");
  fs::path leaf;
  {
    // Twenty levels of 250 characters plus a slash come to 5,020 characters, beyond the 4,096 of
    // PATH_MAX on Linux. The leaf is therefore written through the folder's descriptor, not by its
    // full path.
    auto deep = pt::make_deep_folder(src(), 20, std::string(250, 'd'));
    ASSERT_TRUE(deep) << deep.error().chain();
    ASSERT_TRUE(pt::write_file_in(deep->fd.get(), "leaf.txt", "far below"));
    leaf = deep->path / "leaf.txt";
  }
  ASSERT_GE(leaf.native().size(), static_cast<size_t>(PATH_MAX));

  auto run = capture({"--data-root", "store", "src"}, dir_);
  ASSERT_TRUE(run) << run.error().chain();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(counts(run->out), (std::vector<long long>{2, 2, 0, 0})) << run->out;
  // "top" has 3 bytes and "far below" has 9.
  EXPECT_EQ(figure(run->out, "bytes"), 12);
  EXPECT_EQ(live_paths(dir_ / "store"), (std::set<fs::path>{leaf, src("top.txt")}));
}

}  // namespace
}  // namespace tidewell::bench
