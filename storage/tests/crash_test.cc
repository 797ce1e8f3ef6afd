// Crash consistency with real processes. A child process opens the store and
// edits, renames, deletes and captures a small folder in a loop; the parent
// kills it with SIGKILL, at varied moments and at chosen file operations
// between an object's write and the commit that would have recorded it, and
// then checks that the store opens clean, that every version restores
// verified, and that the same files can be captured again. The child captures
// one file at a time, or every round's files in one run of captures, whose
// objects are written unflushed and flushed together before their commit.
//
// The child is this test binary started afresh (/proc/self/exe) with its plan
// in an environment variable: it runs its loop from a static initializer,
// before gtest starts, and never returns.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "fault_vfs.h"
#include "store_checks.h"
#include "store_fixture.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/storage/capture.h"
#include "tidewell/storage/capture_batch.h"
#include "tidewell/storage/object_temporaries.h"
#include "tidewell/storage/renames.h"

extern char** environ;

namespace tidewell::storage::testing {
namespace {

constexpr const char* kPlanVariable = "TIDEWELL_CRASH_CHILD";
constexpr std::string_view kPlanAssignment = "TIDEWELL_CRASH_CHILD=";
constexpr const char* kBlob = "blob.bin";
// Over twice the largest chunk, so edits at its start, middle and end always
// fall in three different chunks.
constexpr size_t kBlobSize = 540000;

// Where the child kills itself, counted within its first capture of blob.bin
// (whose edits always make at least three new chunks), or within its first run
// of captures. kNone: the parent kills.
enum class KillAt { kNone, kObjectInstall, kObjectSync, kLogWrite, kLogSync };

struct Plan {
  fs::path root;
  fs::path src;
  uint64_t seed = 0;
  KillAt kill_at = KillAt::kNone;
  int nth = 0;
  bool in_runs = false;  // each round's files captured in one run

  std::string encode() const {
    return root.string() + "\n" + src.string() + "\n" + std::to_string(seed) + "\n" +
           std::to_string(static_cast<int>(kill_at)) + "\n" + std::to_string(nth) + "\n" +
           (in_runs ? "1" : "0");
  }
  static Plan decode(const std::string& text) {
    std::istringstream in(text);
    Plan plan;
    std::string root, src, seed, kill_at, nth, in_runs;
    std::getline(in, root);
    std::getline(in, src);
    std::getline(in, seed);
    std::getline(in, kill_at);
    std::getline(in, nth);
    std::getline(in, in_runs);
    plan.root = root;
    plan.src = src;
    plan.seed = std::stoull(seed);
    plan.kill_at = static_cast<KillAt>(std::stoi(kill_at));
    plan.nth = std::stoi(nth);
    plan.in_runs = in_runs == "1";
    return plan;
  }
};

// Regular files directly in the folder, in name order.
std::vector<fs::path> files_in(const fs::path& src) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void create_folder(const fs::path& src) {
  fs::create_directories(src);
  overwrite_file(src / kBlob, random_bytes(kBlobSize, 1));
  overwrite_file(src / "moving-a.bin", random_bytes(70000, 2));
  overwrite_file(src / "small.bin", random_bytes(1000, 3));
  std::ofstream(src / "notes.txt") << "notes\n";
  std::ofstream(src / "gone.txt") << "here for now\n";
}

// ---- the child -------------------------------------------------------------

[[noreturn]] void child_fail(const std::string& what, const Error& error) {
  std::fprintf(stderr, "crash child: %s: %s\n", what.c_str(), error.chain().c_str());
  std::_Exit(3);
}

// Edits of one round: an append, changes in place at the start, middle and end
// of the blob (three chunks apart whatever the boundaries), a rewrite, a
// deletion or re-creation, and a move.
void edit_round(Store& store, const fs::path& src, uint64_t seed, int round) {
  std::ofstream(src / "notes.txt", std::ios::app)
      << "round " << round << " of run " << seed << "\n";
  {
    std::fstream blob(src / kBlob, std::ios::in | std::ios::out | std::ios::binary);
    const auto patch = random_bytes(8, seed * 1000 + static_cast<uint64_t>(round));
    for (const size_t at : {size_t{0}, kBlobSize / 2, kBlobSize - 8}) {
      blob.seekp(static_cast<std::streamoff>(at));
      blob.write(reinterpret_cast<const char*>(patch.data()), 8);
    }
  }
  overwrite_file(src / "small.bin", random_bytes(1000 + static_cast<size_t>(round % 7),
                                                 seed * 1000 + 500 + static_cast<uint64_t>(round)));
  if (fs::exists(src / "gone.txt")) {
    fs::remove(src / "gone.txt");
    if (auto marked = record_deletion_marker(store, src / "gone.txt"); !marked) {
      child_fail("mark gone.txt", marked.error());
    }
  } else {
    std::ofstream(src / "gone.txt") << "back in round " << round << "\n";
  }
  const bool at_a = fs::exists(src / "moving-a.bin");
  const fs::path from = src / (at_a ? "moving-a.bin" : "moving-b.bin");
  const fs::path to = src / (at_a ? "moving-b.bin" : "moving-a.bin");
  fs::rename(from, to);
  // After an earlier kill both names may be tracked: the store refuses the move
  // and the capture below records the new name, as the Time Engine does.
  if (auto moved = rename_tracked_file(store, from, to);
      !moved && moved.error().condition() != Condition::kRenameTargetTracked) {
    child_fail("rename", moved.error());
  }
}

void install_kill_hooks(const Plan& plan) {
  auto kill_at_nth = [nth = plan.nth, seen = 0]() mutable {
    if (++seen == nth) ::raise(SIGKILL);
  };
  switch (plan.kill_at) {
    case KillAt::kNone:
      break;
    case KillAt::kObjectInstall:
    case KillAt::kObjectSync: {
      const auto op = plan.kill_at == KillAt::kObjectInstall ? platform::FileOp::kInstall
                                                             : platform::FileOp::kSync;
      platform::set_file_op_hook([=](platform::FileOp seen_op, const fs::path&) mutable {
        if (seen_op == op) kill_at_nth();
        return 0;
      });
      break;
    }
    case KillAt::kLogWrite:
      set_vfs_hook([=](VfsOp seen_op, std::string_view name) mutable {
        if (seen_op == VfsOp::kWrite && name.ends_with("-wal")) kill_at_nth();
        return SQLITE_OK;
      });
      break;
    case KillAt::kLogSync: {
      // A log that starts afresh has its header written and flushed on its own
      // before any page goes in (one write, one flush); the flushes that count
      // are those of a commit, after its page writes.
      int writes_since_sync = 0;
      set_vfs_hook([=](VfsOp seen_op, std::string_view name) mutable {
        if (!name.ends_with("-wal")) return SQLITE_OK;
        if (seen_op == VfsOp::kWrite) ++writes_since_sync;
        if (seen_op == VfsOp::kSync) {
          if (writes_since_sync > 1) kill_at_nth();
          writes_since_sync = 0;
        }
        return SQLITE_OK;
      });
      break;
    }
  }
}

void remove_kill_hooks() {
  platform::set_file_op_hook(nullptr);
  set_vfs_hook(nullptr);
}

// One round's files in one run of captures, each of which must succeed.
void capture_in_one_run(const std::shared_ptr<Store>& store, const fs::path& src) {
  CaptureBatch batch(store, CaptureBatchLimits{.helpers = 2});
  std::vector<CapturedFile> captured;
  for (const fs::path& file : files_in(src)) {
    for (CapturedFile& done : batch.add(file)) captured.push_back(std::move(done));
  }
  for (CapturedFile& done : batch.finish()) captured.push_back(std::move(done));
  for (const CapturedFile& done : captured) {
    if (!done.outcome) child_fail("capture " + done.path.string(), done.outcome.error());
  }
}

[[noreturn]] void run_child(const Plan& plan) {
  set_vfs_hook(nullptr);  // the fault VFS serves the store's connection from the start
  auto store = open_store(plan.root);
  if (!store) child_fail("open", store.error());
  if (::write(STDOUT_FILENO, "r", 1) != 1) std::_Exit(4);
  for (int round = 0;; ++round) {
    edit_round(**store, plan.src, plan.seed, round);
    if (plan.in_runs) {
      if (round == 0) install_kill_hooks(plan);
      capture_in_one_run(*store, plan.src);
      if (round == 0) remove_kill_hooks();
    }
    for (const fs::path& file : plan.in_runs ? std::vector<fs::path>() : files_in(plan.src)) {
      const bool watched = round == 0 && file.filename() == kBlob;
      if (watched) install_kill_hooks(plan);
      if (auto captured = capture_version(**store, file); !captured) {
        child_fail("capture " + file.string(), captured.error());
      }
      if (watched) remove_kill_hooks();
    }
    if (plan.kill_at != KillAt::kNone) {
      std::fputs("crash child: the planned kill never came\n", stderr);
      std::_Exit(5);
    }
  }
}

[[maybe_unused]] const bool kChildStarted = [] {
  if (const char* plan = std::getenv(kPlanVariable)) run_child(Plan::decode(plan));
  return false;
}();

// ---- the parent ------------------------------------------------------------

class Child {
 public:
  explicit Child(const Plan& plan) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    ready_ = platform::UniqueFd(pipe_fds[0]);
    platform::UniqueFd write_end(pipe_fds[1]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with(kPlanAssignment)) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kPlanAssignment) + plan.encode());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char name[] = "tidewell-crash-child";
    char* argv[] = {name, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    if (::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Waits until the child has opened the store.
  bool wait_ready() {
    pollfd p{ready_.get(), POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return false;
    char c = 0;
    return ::read(ready_.get(), &c, 1) == 1 && c == 'r';
  }

  void kill() { ::kill(pid_, SIGKILL); }

  // The wait status once the child has ended (SIGKILL after 60 s at the most).
  int wait() {
    // The child's process descriptor becomes readable when it ends.
    platform::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (ended.get() >= 0) {
      pollfd p{ended.get(), POLLIN, 0};
      int polled = 0;
      while ((polled = ::poll(&p, 1, 60000)) < 0 && errno == EINTR) {
      }
      if (polled == 0) ::kill(pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd ready_;
};

class CrashTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_.reset();  // the children own the store while they run
    create_folder(src_);
  }

  // Runs one child to its death by SIGKILL, from the parent after delay or by
  // its own plan.
  void run_child_until_killed(const Plan& plan, std::optional<std::chrono::microseconds> delay) {
    Child child(plan);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << "the child did not open the store";
    if (delay) {
      std::this_thread::sleep_for(*delay);
      child.kill();
    }
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended otherwise: status " << status;
  }

  // What must hold after any kill: the store opens, the database is sound,
  // every version restores, no object is partial, and every file captures.
  void check_after_kill() {
    open();
    expect_store_sound(*store_);
    for (const fs::path& file : files_in(src_)) {
      auto captured = capture_version(*store_, file);
      EXPECT_TRUE(captured) << file << ": " << captured.error().chain();
    }
    expect_database_sound(*store_);
    store_.reset();
  }

  // Object files that no chunks row describes: written by a capture that never
  // committed.
  size_t objects_without_rows() {
    std::set<std::string> rows;
    {
      auto db = inspect();
      auto stmt = db.prepare("SELECT hash FROM chunks");
      while (*stmt->step()) rows.insert(*stmt->column_text(0) + ".zst");
    }
    size_t orphans = 0;
    for (const auto& name : object_files()) {
      const std::string file = fs::path(name).filename();
      if (!file.starts_with(".") && !rows.contains(file)) ++orphans;
    }
    return orphans;
  }

  Plan plan(uint64_t seed, KillAt kill_at = KillAt::kNone, int nth = 0) const {
    return Plan{root_, src_, seed, kill_at, nth, false};
  }
  Plan plan_in_runs(uint64_t seed, KillAt kill_at = KillAt::kNone, int nth = 0) const {
    return Plan{root_, src_, seed, kill_at, nth, true};
  }

  // Kills children at the parent's chosen delays (from before the first
  // capture to a few rounds in), checking the store after each.
  void kill_after_delays(std::span<const int> delays_us, uint64_t seed, bool in_runs) {
    for (const int delay : delays_us) {
      SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
      run_child_until_killed(in_runs ? plan_in_runs(++seed) : plan(++seed),
                             std::chrono::microseconds(delay));
      if (HasFatalFailure()) return;
      check_after_kill();
    }
  }

  struct KillCase {
    const char* name;
    KillAt kill_at;
    int nth;
    size_t min_orphans;   // objects installed by the capture that never committed
    bool temporary_left;  // the object being written when the process died
  };
  // Lets each child kill itself as its case says, and checks what it left.
  void kill_at_cases(std::span<const KillCase> cases, uint64_t seed, bool in_runs) {
    for (const KillCase& c : cases) {
      SCOPED_TRACE(c.name);
      const auto temporaries_before = temporary_files().size();
      ++seed;
      run_child_until_killed(
          in_runs ? plan_in_runs(seed, c.kill_at, c.nth) : plan(seed, c.kill_at, c.nth),
          std::nullopt);
      if (HasFatalFailure()) return;
      EXPECT_GE(objects_without_rows(), c.min_orphans);
      // A process that dies mid-write leaves its temporary file, which is never
      // taken for an object.
      const std::vector<std::string> left = temporary_files();
      EXPECT_EQ(left.size() > temporaries_before, c.temporary_left);
      for (const std::string& name : left) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_object_temporary(fs::path(name).parent_path().filename().string(),
                                        fs::path(name).filename().string()));
      }
      check_after_kill();
      // The capture after the kill took the orphans over, and the store opened
      // alone removed what the dead writer left.
      EXPECT_EQ(objects_without_rows(), 0u);
      EXPECT_THAT(temporary_files(), ::testing::IsEmpty());
    }
  }
};

TEST_F(CrashTest, KillsAtVariedMomentsLeaveAStoreThatRestoresEverything) {
  const int delays_us[] = {0, 2000, 5000, 10000, 20000, 35000, 55000, 80000, 120000, 170000};
  kill_after_delays(delays_us, 100, false);
}

TEST_F(CrashTest, KillsBetweenAnObjectsWriteAndTheCommitLeaveOnlyUnusedObjects) {
  const KillCase cases[] = {
      {"before the first object's move into place", KillAt::kObjectInstall, 1, 0, true},
      {"before the third object's move into place", KillAt::kObjectInstall, 3, 2, true},
      {"after the second object's folder flush", KillAt::kObjectSync, 4, 2, false},
      {"at the first write of the commit to the log", KillAt::kLogWrite, 1, 3, false},
      {"half-way through writing the commit to the log", KillAt::kLogWrite, 3, 3, false},
  };
  kill_at_cases(cases, 200, false);
}

TEST_F(CrashTest, AKillAfterTheCommitWasWrittenButBeforeItWasFlushedKeepsTheVersion) {
  run_child_until_killed(plan(300, KillAt::kLogSync, 1), std::nullopt);
  ASSERT_FALSE(HasFatalFailure());
  // The process died, the machine did not: the log holds the whole commit.
  // Its first capture was of blob.bin.
  EXPECT_EQ(count("SELECT COUNT(*) FROM versions WHERE path LIKE '%/blob.bin'"), 1);
  EXPECT_EQ(objects_without_rows(), 0u);
  check_after_kill();
}

TEST_F(CrashTest, KillsDuringRunsOfCapturesLeaveAStoreThatRestoresEverything) {
  const int delays_us[] = {0, 5000, 20000, 55000, 120000, 250000};
  kill_after_delays(delays_us, 400, true);
}

TEST_F(CrashTest, KillsBetweenARunsUnflushedObjectsAndItsCommitLeaveOnlyUnusedObjects) {
  // A run moves its objects into place unflushed and flushes them all before
  // its commit: a kill anywhere in between leaves objects no row names.
  const KillCase cases[] = {
      {"before the third object's move into place", KillAt::kObjectInstall, 3, 2, true},
      {"before the group's objects are flushed", KillAt::kObjectSync, 1, 3, false},
      {"at the first write of the group's commit to the log", KillAt::kLogWrite, 1, 3, false},
  };
  kill_at_cases(cases, 500, true);
}

}  // namespace
}  // namespace tidewell::storage::testing
