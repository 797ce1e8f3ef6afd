// Starting and stopping engines over a real store and real folders, with the
// fake notifier standing in for inotify so that each test decides which events
// arrive and when.
#include "tidewell/engine/time_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_shared.h"
#include "store_support.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/fake_notifier.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/platform/testing/recorded_log.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/storage/capture.h"
#include "worker_loop.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using platform::WatchEvent;
using platform::WatchEventKind;
using platform::testing::FakeNotifierControl;
using platform::testing::LogEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::eventually;
using testing_support::history_of;
using testing_support::live_paths;
using testing_support::StoreFolders;
using testing_support::write_file;

std::vector<std::string> thread_names() { return platform::process_thread_names(); }

#ifndef _WIN32
// True when the thread named so is asleep in the kernel (state S in its stat
// line): waiting on a lock or a condition, not running or reading a disk.
bool thread_is_asleep(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    std::getline(comm, seen);
    if (seen != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "tid (comm) S ...": the state follows the last closing parenthesis.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
  }
  return false;
}
#endif

class TimeEngineTest : public ::testing::Test {
 protected:
  fs::path in(const fs::path& rest) const { return folders_.in(rest); }

  Result<TimeEngine> start(const std::vector<fs::path>& roots,
                           const std::vector<fs::path>& exclusions = {},
                           const EngineOptions& options = {}) {
    EngineEnvironment environment;
    environment.make_notifier = notifier_->factory();
    return start_time_engine(folders_.store, roots, exclusions, folders_.data, options, control_,
                             environment);
  }

  static WatchEvent event(WatchEventKind kind, std::vector<fs::path> paths) {
    WatchEvent e;
    e.kind = kind;
    e.paths = std::move(paths);
    return e;
  }

  StoreFolders folders_;
  std::shared_ptr<FakeNotifierControl> notifier_ = FakeNotifierControl::create();
  std::shared_ptr<EngineControl> control_ = std::make_shared<EngineControl>();
};

TEST_F(TimeEngineTest, RootsThatCannotBeWatchedAreReportedInTheOrderFound) {
  const fs::path missing = folders_.tmp / "missing";
  const fs::path ignored = folders_.tmp / "node_modules";
  const fs::path below_ignored = folders_.tmp / ".git" / "inner";
  const fs::path excluded = folders_.tmp / "excluded" / "inner";
  const fs::path in_data = folders_.data / "inner";
  const fs::path refused = folders_.tmp / "refused";
  for (const auto& p : {ignored, below_ignored, excluded, in_data, refused}) {
    fs::create_directories(p);
  }
  notifier_->fail_watch(refused, ENOSPC);
  std::vector<fs::path> unavailable = {missing, ignored, below_ignored};
#ifndef _WIN32
  // A root that is a link the test made.
  const fs::path link = folders_.tmp / "link";
  fs::create_directory_symlink(folders_.root, link);
  unavailable.push_back(link);
#endif
  unavailable.insert(unavailable.end(), {excluded, in_data});
  std::vector<fs::path> roots = {missing, refused, folders_.root};
  roots.insert(roots.end(), unavailable.begin() + 1, unavailable.end());

  // An exclusion inside a root leaves the root watched.
  auto engine = start(roots, {folders_.tmp / "excluded", in("skip")});
  ASSERT_TRUE(engine) << engine.error().chain();
  std::vector<fs::path> unwatched = unavailable;
  unwatched.push_back(refused);
  EXPECT_EQ(engine->unwatched_roots(), unwatched);
  EXPECT_THAT(notifier_->watched_roots(), ElementsAre(folders_.root));

  const auto reason = engine_degraded_reason(*engine);
  ASSERT_TRUE(reason);
  std::string expected;
  for (const auto& p : unavailable) {
    expected += "watch root unavailable/degraded at startup: " + p.string() + "; ";
  }
  expected += "watch " + refused.string() + ": ";
  EXPECT_THAT(*reason, ::testing::StartsWith(expected));
#ifndef _WIN32
  EXPECT_THAT(*reason, HasSubstr("max_user_watches"));  // inotify's limit is named
#endif
  EXPECT_EQ(shared_of(*engine).status.startup(), reason);
}

TEST_F(TimeEngineTest, RelativeRootsAreWatchedAsAbsolutePaths) {
  const fs::path before = fs::current_path();
  fs::current_path(folders_.tmp.path());
  auto engine = start({"root", "./root/../missing"});
  fs::current_path(before);
  ASSERT_TRUE(engine) << engine.error().chain();
  EXPECT_THAT(notifier_->watched_roots(), ElementsAre(folders_.root));
  EXPECT_THAT(engine->unwatched_roots(), ElementsAre(folders_.tmp / "missing"));
}

TEST_F(TimeEngineTest, APathThatCannotBeMadeAbsoluteFailsTheStart) {
  const struct {
    std::vector<fs::path> exclusions;
    fs::path data;
    std::string message;
  } cases[] = {
      {{"/../x"}, folders_.data, "make the Time Engine exclusion /../x absolute"},
      {{}, "/a/../../data", "make the Time Engine data root /a/../../data absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EngineEnvironment environment;
    environment.make_notifier = notifier_->factory();
    auto engine = start_time_engine(folders_.store, {folders_.root}, c.exclusions, c.data, {},
                                    control_, environment);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().outermost(), c.message);
    EXPECT_THAT(engine.error().chain(), HasSubstr("path escapes filesystem root: "));
  }
  EXPECT_THAT(notifier_->watch_calls(), IsEmpty());
}

TEST_F(TimeEngineTest, AnEngineWithoutAnyUsableRootStillRuns) {
  auto engine = start({folders_.tmp / "a", folders_.tmp / "b"});
  ASSERT_TRUE(engine) << engine.error().chain();
  EXPECT_EQ(engine_degraded_reason(*engine),
            "watch root unavailable/degraded at startup: " + (folders_.tmp / "a").string() +
                "; watch root unavailable/degraded at startup: " + (folders_.tmp / "b").string());
  EXPECT_THAT(notifier_->watch_calls(), IsEmpty());
}

TEST_F(TimeEngineTest, ANotifierThatCannotBeCreatedFailsTheStart) {
  notifier_->fail_start(Error::io(EMFILE).context("create inotify instance"));
  auto engine = start({folders_.root});
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().outermost(), "create native Time Engine watcher");
  EXPECT_TRUE(engine.error().is_io(EMFILE));
  EXPECT_THAT(thread_names(), ::testing::Not(::testing::Contains("tidewell-time-e")));
}

TEST_F(TimeEngineTest, TheWorkerIsNamedAndJoinedWhenTheHandleGoes) {
  EXPECT_EQ(TimeEngine::worker_thread_name(), "tidewell-time-engine");
  {
    auto engine = start({folders_.root});
    ASSERT_TRUE(engine) << engine.error().chain();
    EXPECT_TRUE(eventually(
        [] { return ::testing::Value(thread_names(), ::testing::Contains("tidewell-time-e")); }));
    // Moving the handle moves the ownership of the thread, not the thread.
    TimeEngine moved = std::move(*engine);
    EXPECT_EQ(notifier_->notifiers_alive(), 1u);
  }
  EXPECT_THAT(thread_names(), ::testing::Not(::testing::Contains("tidewell-time-e")));
  EXPECT_EQ(notifier_->notifiers_alive(), 0u);
}

TEST_F(TimeEngineTest, EventsAreCapturedAndAStopFlushesWhatIsPending) {
  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();
  write_file(in("a.txt"), "a");
  notifier_->push(event(WatchEventKind::kCreated, {in("a.txt")}));
  ASSERT_TRUE(eventually([&] { return history_of(*folders_.store, in("a.txt")).size() == 1; }));

  write_file(in("b.txt"), "b");
  notifier_->push(event(WatchEventKind::kCreated, {in("b.txt")}));
  stop_time_engine(*engine);
  EXPECT_EQ(history_of(*folders_.store, in("b.txt")).size(), 1u);
  stop_time_engine(*engine);  // a second stop does nothing
}

// The engine is stopped while it captures a large file, just after the file's
// first object is written: the capture ends at its next chunk, the worker ends
// without reading the rest, nothing of the file is recorded, and the next
// engine's rescan records it.
TEST_F(TimeEngineTest, AStopMidCaptureRecordsNothingAndTheNextRescanRecordsTheFile) {
  std::string content(8 << 20, '\0');
  std::mt19937_64 random(7);
  for (char& byte : content) byte = static_cast<char>(random());
  const fs::path big = in("big.bin");
  write_file(big, content);

  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();
  std::atomic<int> installs{0};
  std::promise<void> first_object;
  platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
    if (op == platform::FileOp::kInstall && installs.fetch_add(1) == 0) {
      shared_of(*engine).stop_requested.store(true);
      first_object.set_value();
    }
    return 0;
  });
  notifier_->push(event(WatchEventKind::kModified, {big}));
  ASSERT_EQ(first_object.get_future().wait_for(60s), std::future_status::ready);
  stop_time_engine(*engine);
  platform::set_file_op_hook(nullptr);
  // 8 MiB is some hundred chunks; a capture that went on would write them all.
  EXPECT_LT(installs.load(), 4);
  EXPECT_THAT(history_of(*folders_.store, big), IsEmpty());

  auto next = start({folders_.root});
  ASSERT_TRUE(next) << next.error().chain();
  request_rescan(*next);
  ASSERT_TRUE(eventually([&] { return history_of(*folders_.store, big).size() == 1; }));
  EXPECT_EQ(history_of(*folders_.store, big).front().file_size, content.size());
}

// While the service defers rescans (a baseline scan reads the folders), a
// requested rescan waits and the engine goes on recording events; once the
// deferral ends the rescan runs and records what it finds.
TEST_F(TimeEngineTest, ARequestedRescanWaitsWhileDeferredAndRunsOnceItIsNot) {
  const fs::path a = in("a.txt");
  const fs::path b = in("sub/b.txt");
  write_file(a, "present before the start");
  write_file(b, "also present before the start");
  auto deferred = std::make_shared<std::atomic<bool>>(true);
  auto asked = std::make_shared<std::atomic<int>>(0);
  EngineOptions options;
  options.rescans_deferred = [deferred, asked] {
    asked->fetch_add(1);
    return deferred->load();
  };
  auto engine = start({folders_.root}, {}, options);
  ASSERT_TRUE(engine) << engine.error().chain();
  request_rescan(*engine);

  const fs::path edited = in("edited.txt");
  write_file(edited, "an edit the engine records meanwhile");
  notifier_->push(event(WatchEventKind::kModified, {edited}));
  ASSERT_TRUE(eventually([&] { return history_of(*folders_.store, edited).size() == 1; }));
  // The worker has asked at every iteration since the request, and the
  // request is still there.
  EXPECT_GT(asked->load(), 1);
  EXPECT_TRUE(shared_of(*engine).rescan_requested.load());
  EXPECT_THAT(history_of(*folders_.store, a), IsEmpty());
  EXPECT_THAT(history_of(*folders_.store, b), IsEmpty());

  deferred->store(false);
  EXPECT_TRUE(eventually([&] { return history_of(*folders_.store, a).size() == 1; }));
  EXPECT_TRUE(eventually([&] { return history_of(*folders_.store, b).size() == 1; }));
  EXPECT_EQ(history_of(*folders_.store, edited).size(), 1u);
}

// 160 files change just before the engine is stopped, on a disk where each
// object write takes 250 ms: flushing them all, even on the four helpers of a
// run of captures, would keep the stop waiting ten seconds. The flush's pass
// ends a second after its budget (950 ms with these options), recording only
// the files it reached; the next engine's rescan records the rest.
TEST_F(TimeEngineTest, AStopWithManyPendingChangesEndsAtTheFlushBudget) {
  static constexpr int kFiles = 160;
  static constexpr std::chrono::milliseconds kObjectWrite{250};
  static constexpr int kMostHelpers = 4;
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(in("pending-" + std::to_string(i) + ".txt"));
    write_file(files.back(), "content of file " + std::to_string(i));
  }
  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();
  const fs::path data = folders_.data;
  platform::set_file_op_hook([data](platform::FileOp op, const fs::path& path) {
    if (op == platform::FileOp::kCreateExclusive && path.native().starts_with(data.native())) {
      std::this_thread::sleep_for(kObjectWrite);
    }
    return 0;
  });
  for (const fs::path& file : files) notifier_->push(event(WatchEventKind::kCreated, {file}));

  const auto stop_began = std::chrono::steady_clock::now();
  stop_time_engine(*engine);
  const auto stop_took = std::chrono::steady_clock::now() - stop_began;
  platform::set_file_op_hook(nullptr);
  EXPECT_LT(stop_took, kObjectWrite * kFiles / kMostHelpers);
  size_t recorded = 0;
  for (const fs::path& file : files) recorded += history_of(*folders_.store, file).size();
  EXPECT_LT(recorded, static_cast<size_t>(kFiles));

  auto next = start({folders_.root});
  ASSERT_TRUE(next) << next.error().chain();
  request_rescan(*next);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(eventually([&] { return history_of(*folders_.store, file).size() == 1; }));
  }
}

// A start-up rescan finds many changed files, and its pass records them as one
// run of captures. The engine is stopped in the middle of that run: what was
// recorded is whole, the rest is not recorded at all, and the next engine's
// start-up rescan records exactly the rest.
TEST_F(TimeEngineTest, AStopMidRunLeavesTheRestToTheNextEnginesRescan) {
  constexpr int kFiles = 240;
  std::mt19937_64 random(11);
  std::vector<fs::path> files;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    std::string content(64 << 10, '\0');
    for (char& byte : content) byte = static_cast<char>(random());
    // Joined by append: GCC 12 at -O3 takes "d" + text for an overlapping copy.
    files.push_back(in(std::string("d")
                           .append(std::to_string(i / 40))
                           .append("/f")
                           .append(std::to_string(i))
                           .append(".bin")));
    write_file(files.back(), content);
    contents.push_back(std::move(content));
  }
  const auto recorded = [&] {
    int count = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto history = history_of(*folders_.store, files[i]);
      EXPECT_LE(history.size(), 1u) << files[i];
      if (history.empty()) continue;
      EXPECT_EQ(history.front().file_size, contents[i].size()) << files[i];
      ++count;
    }
    return count;
  };

  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();
  std::atomic<int> installs{0};
  std::atomic<int> installs_elsewhere{0};
  std::promise<void> stopping;
  platform::set_file_op_hook([&](platform::FileOp op, const fs::path&) {
    if (op != platform::FileOp::kInstall) return 0;
    // The run's objects are written by the capture batch's helpers (named
    // "tidewell-capture", cut to the kernel's 15 characters), not by the worker
    // thread file by file.
    if (platform::current_thread_name() != "tidewell-captur") ++installs_elsewhere;
    // Exactly one of the helpers stops the engine.
    if (installs.fetch_add(1) == kFiles / 4) {
      shared_of(*engine).stop_requested.store(true);
      stopping.set_value();
    }
    return 0;
  });
  request_rescan(*engine);
  ASSERT_EQ(stopping.get_future().wait_for(60s), std::future_status::ready);
  stop_time_engine(*engine);
  platform::set_file_op_hook(nullptr);
  EXPECT_EQ(installs_elsewhere.load(), 0);
  const int first_engine = recorded();
  EXPECT_GT(first_engine, 0);
  EXPECT_LT(first_engine, kFiles);

  auto next = start({folders_.root});
  ASSERT_TRUE(next) << next.error().chain();
  request_rescan(*next);
  ASSERT_TRUE(eventually([&] { return recorded() == kFiles; }, 60s));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(history_of(*folders_.store, files[i]).size(), 1u) << files[i];
  }
}

// Nothing the worker calls throws by design. When something does anyway, here
// the volume figures of the first capture, the worker ends, and says so: in the
// status, in the log, and by no longer reporting itself running.
TEST_F(TimeEngineTest, AWorkerThatDiesSaysSoAndIsNoLongerRunning) {
  write_file(in("a.txt"), "a");
  EngineEnvironment environment;
  environment.make_notifier = notifier_->factory();
  environment.read_volume_space = [](const fs::path&) -> Result<VolumeFigures> {
    throw std::runtime_error("volume figures exploded");
  };
  const platform::testing::RecordedLog recorded;
  EngineOptions fast;
  fast.quiet_period = 10ms;
  fast.log = recorded.log();
  auto engine = start_time_engine(folders_.store, {folders_.root}, {}, folders_.data, fast,
                                  control_, environment);
  ASSERT_TRUE(engine) << engine.error().chain();
  EXPECT_TRUE(engine->worker_running());
  EXPECT_EQ(engine_degraded_reason(*engine), std::nullopt);

  notifier_->push(event(WatchEventKind::kCreated, {in("a.txt")}));
  ASSERT_TRUE(eventually([&] { return !engine->worker_running(); }));
  EXPECT_EQ(engine_degraded_reason(*engine), "Time Engine worker stopped: volume figures exploded");
  EXPECT_THAT(recorded.entries(),
              ElementsAre(LogEntry{LogLevel::kError,
                                   "Time Engine worker stopped: volume figures exploded"}));
  EXPECT_THAT(live_paths(*folders_.store), IsEmpty());
  stop_time_engine(*engine);  // joins the ended thread
  EXPECT_FALSE(engine->worker_running());
}

TEST_F(TimeEngineTest, AStoppedEngineIsNotRunning) {
  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();
  EXPECT_TRUE(engine->worker_running());
  stop_time_engine(*engine);
  EXPECT_FALSE(engine->worker_running());
  EXPECT_EQ(engine_degraded_reason(*engine), std::nullopt);
}

TEST_F(TimeEngineTest, AStopWhilePausedDropsWhatIsPending) {
  set_engine_paused(*control_, true);
  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();
  write_file(in("a.txt"), "a");
  notifier_->push(event(WatchEventKind::kCreated, {in("a.txt")}));
  request_rescan(*engine);
  stop_time_engine(*engine);
  EXPECT_THAT(live_paths(*folders_.store), IsEmpty());
  // The request stays for a later engine's worker; this one ran no rescan.
  EXPECT_TRUE(shared_of(*engine).rescan_requested.load());
}

TEST_F(TimeEngineTest, AWatcherErrorIsShownAndRescannedAfterTheResume) {
  write_file(in("unseen.txt"), "changed without an event");
  set_engine_paused(*control_, true);
  auto engine = start({folders_.root});
  ASSERT_TRUE(engine) << engine.error().chain();

  notifier_->push_error(Error::message("the watched folder was deleted").context("watch /gone"));
  ASSERT_TRUE(eventually([&] {
    return engine_degraded_reason(*engine) == "watch /gone: the watched folder was deleted";
  }));
  EXPECT_TRUE(shared_of(*engine).rescan_requested.load());  // held back while paused

  set_engine_paused(*control_, false);
  ASSERT_TRUE(
      eventually([&] { return history_of(*folders_.store, in("unseen.txt")).size() == 1; }));
  // A clean rescan clears the watcher's text.
  EXPECT_EQ(engine_degraded_reason(*engine), std::nullopt);
}

// The overflow tests wait for the worker to sleep on the store's lock, seen in
// its thread's state in /proc: Linux only.
#ifndef _WIN32
// Holds both of the store's connections, so that the worker stops in its next
// store operation until release() while the test fills the queue.
class BlockedStore {
 public:
  explicit BlockedStore(storage::Store& store) : hold_(store.lock()), reading_(store.read()) {}
  void release() {
    reading_.reset();
    hold_.reset();
  }

 private:
  std::optional<storage::LockedConnection> hold_;
  std::optional<storage::LockedConnection> reading_;
};

// Starts an engine whose first rescan stops on the store's lock, then pushes
// more events than the queue holds.
class OverflowTest : public TimeEngineTest {
 protected:
  void start_blocked_and_flood() {
    blocked_.emplace(*folders_.store);
    auto engine = start({folders_.root});
    ASSERT_TRUE(engine) << engine.error().chain();
    engine_.emplace(std::move(*engine));
    request_rescan(*engine_);
    // Taken by the worker: its rescan walks, then waits for the store's files.
    ASSERT_TRUE(eventually([&] { return !shared_of(*engine_).rescan_requested.load(); }));
    ASSERT_TRUE(eventually([] { return thread_is_asleep("tidewell-time-e"); }));
    for (size_t i = 0; i < kEventQueueCapacity + 100; ++i) {
      notifier_->push(event(WatchEventKind::kModified, {in("noise-" + std::to_string(i))}));
    }
    ASSERT_TRUE(shared_of(*engine_).rescan_requested.load());
  }

  // Declared first, dropped last: the lock goes before the engine's stop waits
  // for its worker.
  std::optional<TimeEngine> engine_;
  std::optional<BlockedStore> blocked_;
};

TEST_F(OverflowTest, ALostBurstIsRebuiltByARescan) {
  folders_.track(in("deleted.txt"));
  start_blocked_and_flood();
  // Changed while every event was lost.
  fs::remove(in("deleted.txt"));
  write_file(in("created.txt"), "created");
  blocked_->release();

  ASSERT_TRUE(
      eventually([&] { return live_paths(*folders_.store) == std::vector{in("created.txt")}; }));
  const auto deleted = history_of(*folders_.store, in("deleted.txt"));
  ASSERT_FALSE(deleted.empty());
  EXPECT_TRUE(deleted.front().is_deleted);
}

TEST_F(OverflowTest, AStopWithAFullQueueStillEndsTheWorker) {
  start_blocked_and_flood();
  auto stopped = std::async(std::launch::async, [&] { stop_time_engine(*engine_); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);  // still held by the lock
  blocked_->release();
  EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
}
#endif

// Every capture fails at its object write, counted per attempt, for as long
// as this lives. The hook is process-wide and counts into this object: it goes
// before the counter does, however the test ends.
class FailingObjectWrites {
 public:
  FailingObjectWrites() {
    platform::set_file_op_hook([this](platform::FileOp op, const fs::path&) {
      if (op != platform::FileOp::kCreateExclusive) return 0;
      ++attempts_;
      return EACCES;
    });
  }
  ~FailingObjectWrites() { platform::set_file_op_hook(nullptr); }
  FailingObjectWrites(const FailingObjectWrites&) = delete;
  FailingObjectWrites& operator=(const FailingObjectWrites&) = delete;

  int attempts() const { return attempts_.load(); }

 private:
  std::atomic<int> attempts_{0};
};

// Retries that come at once, so that a test sees several of them.
EngineOptions quick_retries() {
  EngineOptions fast;
  fast.quiet_period = 10ms;
  fast.retry_base_delay = 1ms;
  fast.retry_max_delay = 1ms;
  return fast;
}

TEST_F(TimeEngineTest, AFailureGivenUpIsFollowedByARescan) {
  write_file(in("locked.txt"), "secret");
  const FailingObjectWrites failing;
  const EngineOptions fast = quick_retries();
  {
    auto engine = start({folders_.root}, {}, fast);
    ASSERT_TRUE(engine) << engine.error().chain();
    notifier_->push(event(WatchEventKind::kCreated, {in("locked.txt")}));
    // Seven attempts end in a give-up; only the rescan it asks for brings the
    // file back for more.
    EXPECT_TRUE(eventually([&] { return failing.attempts() > 7; }));
    EXPECT_TRUE(eventually([&] {
      auto reason = engine_degraded_reason(*engine);
      return reason && reason->starts_with("Time Engine capture failed: ");
    }));
    set_engine_paused(*control_, true);  // no flush at the stop
  }
}

// A change that fails attempt after attempt fails the same way each time: the
// log has it once, with its whole chain, where the status shows the outermost.
TEST_F(TimeEngineTest, ACaptureFailingOnEveryRetryIsLoggedOnce) {
  write_file(in("locked.txt"), "secret");
  const FailingObjectWrites failing;
  const platform::testing::RecordedLog recorded;
  EngineOptions fast = quick_retries();
  fast.log = recorded.log();
  std::string shown;
  {
    auto engine = start({folders_.root}, {}, fast);
    ASSERT_TRUE(engine) << engine.error().chain();
    notifier_->push(event(WatchEventKind::kCreated, {in("locked.txt")}));
    ASSERT_TRUE(eventually([&] { return failing.attempts() > 3; }));
    ASSERT_TRUE(eventually([&] { return engine_degraded_reason(*engine).has_value(); }));
    shown = *engine_degraded_reason(*engine);
    set_engine_paused(*control_, true);  // no flush at the stop
  }
  const std::vector<LogEntry> entries = recorded.entries();
  ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(entries);
  EXPECT_EQ(entries[0].level, LogLevel::kWarning);
  EXPECT_THAT(entries[0].message, ::testing::StartsWith("Time Engine capture failed for "));
  EXPECT_THAT(entries[0].message, HasSubstr("locked.txt: "));
  // The status has the outermost text alone; the log has what lies under it.
  EXPECT_THAT(shown, ::testing::StartsWith("Time Engine capture failed: "));
  EXPECT_GT(entries[0].message.size(), shown.size());
}

}  // namespace
}  // namespace tidewell::engine
