#include "tidewell/platform/notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "inotify_errors.h"
#include "tidewell/platform/testing/fake_notifier.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 10s;

// Collects what a notifier delivers; tests wait on it with a deadline.
class EventLog {
 public:
  // Sees the log under its lock: it must not call back into the log.
  using Predicate =
      std::function<bool(const std::vector<WatchEvent>& events, const std::vector<Error>& errors)>;

  WatchCallback callback() {
    return [this](Result<WatchEvent> result) {
      std::lock_guard lock(mutex_);
      if (result) {
        events_.push_back(std::move(*result));
      } else {
        errors_.push_back(std::move(result).error());
      }
      changed_.notify_all();
    };
  }

  bool wait_until(const Predicate& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return done(events_, errors_); });
  }

  // Waits for an event of this kind naming this path; returns it.
  std::optional<WatchEvent> wait_for(WatchEventKind kind, const fs::path& path) {
    std::optional<WatchEvent> found;
    wait_until([&](const std::vector<WatchEvent>& events, const std::vector<Error>&) {
      found = find(events, kind, path);
      return found.has_value();
    });
    return found;
  }

  bool wait_for_error() {
    return wait_until(
        [](const std::vector<WatchEvent>&, const std::vector<Error>& errors) { return !errors.empty(); });
  }

  bool names(const fs::path& path) {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      for (const auto& p : e.paths) {
        if (p == path) return true;
      }
    }
    return false;
  }

  std::vector<WatchEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Error> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  static std::optional<WatchEvent> find(const std::vector<WatchEvent>& events,
                                        WatchEventKind kind, const fs::path& path) {
    for (const auto& e : events) {
      if (e.kind == kind && e.paths.size() == 1 && e.paths[0] == path) return e;
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::vector<Error> errors_;
};

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) /
            ("notifier-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    notifier_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  void start() {
    auto made = make_notifier(log_.callback());
    ASSERT_TRUE(made) << made.error().chain();
    notifier_ = std::move(*made);
  }
  void start_watching(const fs::path& root) {
    start();
    auto watched = notifier_->watch(root);
    ASSERT_TRUE(watched) << watched.error().chain();
  }

  static void write(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p, std::ios::app) << text;
  }

  fs::path base_, root_, outside_;
  EventLog log_;  // outlives notifier_, whose thread calls into it
  std::unique_ptr<Notifier> notifier_;
};

TEST_F(NotifierTest, ReportsCreateModifyAndRemoveWithFullPaths) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  write(root_ / "f.txt", "one");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "f.txt"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, root_ / "f.txt"));
  fs::remove(root_ / "f.txt");
  auto removed = log_.wait_for(WatchEventKind::kRemoved, root_ / "f.txt");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->tracker);
  EXPECT_FALSE(removed->need_rescan);
  EXPECT_TRUE(log_.errors().empty());
}

TEST_F(NotifierTest, RenameWithinAFolderGivesTwoHalvesWithOneTracker) {
  write(root_ / "a.txt");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  auto to = log_.wait_for(WatchEventKind::kRenameTo, root_ / "b.txt");
  auto from = log_.wait_for(WatchEventKind::kRenameFrom, root_ / "a.txt");
  ASSERT_TRUE(to && from);
  ASSERT_TRUE(to->tracker && from->tracker);
  EXPECT_EQ(*to->tracker, *from->tracker);
}

TEST_F(NotifierTest, MoveInFromOutsideReportsTheNewNameAndTheTreeItBrings) {
  write(outside_ / "f.txt");
  fs::create_directories(outside_ / "tree" / "sub");
  write(outside_ / "tree" / "x");
  write(outside_ / "tree" / "sub" / "y");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));

  fs::rename(outside_ / "f.txt", root_ / "f.txt");
  auto file_to = log_.wait_for(WatchEventKind::kRenameTo, root_ / "f.txt");
  ASSERT_TRUE(file_to);
  fs::rename(outside_ / "tree", root_ / "tree");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kRenameTo, root_ / "tree"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "tree" / "x"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "tree" / "sub"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "tree" / "sub" / "y"));
  for (const auto& e : log_.events()) {
    EXPECT_NE(e.kind, WatchEventKind::kRenameFrom);  // the old names lie outside
  }

  // The moved-in folders are watched from then on.
  write(root_ / "tree" / "sub" / "later");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "tree" / "sub" / "later"));
}

TEST_F(NotifierTest, MoveOutReportsTheOldNameAloneAndStopsFollowingTheFolder) {
  write(root_ / "f.txt");
  fs::create_directories(root_ / "d");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));

  fs::rename(root_ / "f.txt", outside_ / "f.txt");
  fs::rename(root_ / "d", outside_ / "d");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kRenameFrom, root_ / "f.txt"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kRenameFrom, root_ / "d"));

  // Past the pairing grace the moved-out folder's watch is gone: a file made in
  // it afterwards must not surface (under either name). The marker in the root
  // comes after it in the kernel's queue, so once it arrives, the other would have.
  std::this_thread::sleep_for(400ms);
  write(outside_ / "d" / "new");
  write(root_ / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "marker"));
  EXPECT_FALSE(log_.names(root_ / "d" / "new"));
  EXPECT_FALSE(log_.names(outside_ / "d" / "new"));
  for (const auto& e : log_.events()) EXPECT_NE(e.kind, WatchEventKind::kRenameTo);
}

TEST_F(NotifierTest, MkdirThenImmediateWriteIsNeverMissed) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  for (int i = 0; i < 20; ++i) {
    const fs::path top = root_ / ("a" + std::to_string(i));
    fs::create_directories(top / "b" / "c");
    write(top / "b" / "c" / "f");
  }
  for (int i = 0; i < 20; ++i) {
    const fs::path top = root_ / ("a" + std::to_string(i));
    SCOPED_TRACE(top);
    EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, top));
    EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, top / "b"));
    EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, top / "b" / "c"));
    EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, top / "b" / "c" / "f"));
  }
  // And the new folders are watched.
  write(root_ / "a0" / "b" / "c" / "g");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "a0" / "b" / "c" / "g"));
}

TEST_F(NotifierTest, EventsInsideARenamedFolderCarryTheNewPath) {
  fs::create_directories(root_ / "old" / "deep");
  write(root_ / "old" / "f");
  write(root_ / "old" / "deep" / "g");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));

  fs::rename(root_ / "old", root_ / "new");
  write(root_ / "new" / "f", "more");
  write(root_ / "new" / "deep" / "g", "more");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, root_ / "new" / "f"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, root_ / "new" / "deep" / "g"));
  EXPECT_FALSE(log_.names(root_ / "old" / "f"));
  EXPECT_FALSE(log_.names(root_ / "old" / "deep" / "g"));

  // A second rename, into another folder of the tree.
  fs::create_directories(root_ / "elsewhere");
  fs::rename(root_ / "new", root_ / "elsewhere" / "moved");
  write(root_ / "elsewhere" / "moved" / "deep" / "g", "again");
  EXPECT_TRUE(
      log_.wait_for(WatchEventKind::kModified, root_ / "elsewhere" / "moved" / "deep" / "g"));
}

TEST_F(NotifierTest, RenameBetweenTwoWatchedRootsPairs) {
  const fs::path other = base_ / "other";
  fs::create_directories(other);
  fs::create_directories(root_ / "d");
  write(root_ / "d" / "f");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  ASSERT_TRUE(notifier_->watch(other));

  fs::rename(root_ / "d", other / "d");
  auto from = log_.wait_for(WatchEventKind::kRenameFrom, root_ / "d");
  auto to = log_.wait_for(WatchEventKind::kRenameTo, other / "d");
  ASSERT_TRUE(from && to);
  EXPECT_EQ(from->tracker, to->tracker);
  write(other / "d" / "f", "changed");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, other / "d" / "f"));
}

TEST_F(NotifierTest, BurstArrivesWholeOrAsksForARescan) {
  constexpr int kFiles = 20'000;
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_set<std::string> created;
  bool rescan = false;
  auto made = make_notifier([&](Result<WatchEvent> result) {
    std::lock_guard lock(mutex);
    if (!result) return;
    if (result->need_rescan) rescan = true;
    if (result->kind == WatchEventKind::kCreated) created.insert(result->paths.at(0).string());
    changed.notify_all();
  });
  ASSERT_TRUE(made);
  notifier_ = std::move(*made);
  ASSERT_TRUE(notifier_->watch(root_));

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((root_ / ("f" + std::to_string(i))).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  {
    std::unique_lock lock(mutex);
    const bool settled = changed.wait_for(lock, 20s, [&] {
      return rescan || created.size() >= static_cast<size_t>(kFiles);
    });
    ASSERT_TRUE(settled) << "seen " << created.size() << " creations and no rescan";
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  std::lock_guard lock(mutex);
  if (!rescan) {
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(created.contains((root_ / ("f" + std::to_string(i))).string())) << i;
    }
  }
  std::cout << "[ burst    ] " << kFiles << " files: " << created.size() << " creations seen, "
            << (rescan ? "overflow -> need_rescan" : "no overflow") << ", peak RSS "
            << before.ru_maxrss << " KiB -> " << after.ru_maxrss << " KiB\n";
}

TEST_F(NotifierTest, WatchingAMissingRootFailsWithItsErrno) {
  start();
  auto missing = notifier_->watch(root_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT)) << missing.error().chain();

  write(root_ / "file");
  auto file = notifier_->watch(root_ / "file");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().is_io(ENOTDIR)) << file.error().chain();

  fs::create_directory_symlink(root_, base_ / "link");
  auto link = notifier_->watch(base_ / "link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is_io(ENOTDIR) || link.error().is_io(ELOOP)) << link.error().chain();
}

TEST_F(NotifierTest, WatchLimitIsNamedAsSuchAndKeepsItsErrno) {
  const Error limit = inotify_watch_error(ENOSPC);
  EXPECT_TRUE(limit.is_io(ENOSPC));
  EXPECT_NE(limit.outermost().find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_EQ(limit.outermost().find("No space left"), std::string::npos);

  const Error denied = inotify_watch_error(EACCES);
  EXPECT_TRUE(denied.is_io(EACCES));
  EXPECT_EQ(denied.outermost(), denied.root_message());

  EXPECT_TRUE(inotify_init_error(EMFILE).is_io(EMFILE));
  EXPECT_NE(inotify_init_error(EMFILE).outermost().find("max_user_instances"), std::string::npos);
}

TEST_F(NotifierTest, DeletedRootIsReportedAsAWatcherError) {
  fs::create_directories(root_ / "sub");
  write(root_ / "sub" / "f");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::remove_all(root_);
  ASSERT_TRUE(log_.wait_for_error()) << "no watcher error after the root was deleted";
  const auto errors = log_.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].is_io(ENOENT));
  EXPECT_EQ(errors[0].outermost(), "watch " + root_.string() + ": the watched folder was deleted");
}

TEST_F(NotifierTest, MovedRootIsReportedAndNoLongerFollowed) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::rename(root_, base_ / "moved");
  ASSERT_TRUE(log_.wait_for_error());
  EXPECT_EQ(log_.errors()[0].outermost(),
            "watch " + root_.string() + ": the watched folder was moved or renamed");

  write(base_ / "moved" / "f");
  // Watching again works; the marker proves the queue is drained past "f".
  fs::create_directories(root_);
  ASSERT_TRUE(notifier_->watch(root_));
  write(root_ / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "marker"));
  EXPECT_FALSE(log_.names(root_ / "f"));
  EXPECT_EQ(log_.errors().size(), 1u);
}

TEST_F(NotifierTest, NothingIsDeliveredAfterTheNotifierIsDropped) {
  fs::create_directories(root_ / "a" / "b");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  write(root_ / "a" / "b" / "f");
  notifier_.reset();
  // Nothing is delivered once the destructor returned.
  const size_t seen = log_.events().size();
  write(root_ / "after");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.events().size(), seen);
}

TEST_F(NotifierTest, WatchingTheSameTreeTwiceChangesNothing) {
  fs::create_directories(root_ / "inner");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  ASSERT_TRUE(notifier_->watch(root_));
  ASSERT_TRUE(notifier_->watch(root_ / "inner"));
  write(root_ / "inner" / "f");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "inner" / "f"));
  write(root_ / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "marker"));
  size_t count = 0;
  for (const auto& e : log_.events()) {
    count += e.kind == WatchEventKind::kCreated && e.paths[0] == root_ / "inner" / "f";
  }
  EXPECT_EQ(count, 1u);
}

// The fake that engine tests drive.
TEST(FakeNotifierTest, RecordsRootsFailsOnRequestAndDeliversSynchronously) {
  auto control = testing::FakeNotifierControl::create();
  control->fail_watch("/missing", ENOENT);
  control->fail_watch("/full", ENOSPC);
  std::vector<Result<WatchEvent>> got;
  auto made = control->factory()([&](Result<WatchEvent> r) { got.push_back(std::move(r)); });
  ASSERT_TRUE(made);
  std::unique_ptr<Notifier> notifier = std::move(*made);

  EXPECT_TRUE(notifier->watch("/a"));
  auto missing = notifier->watch("/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT));
  auto full = notifier->watch("/full");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_io(ENOSPC));
  EXPECT_NE(full.error().outermost().find("max_user_watches"), std::string::npos);
  EXPECT_EQ(control->watched_roots(), (std::vector<fs::path>{"/a"}));
  EXPECT_EQ(control->watch_calls().size(), 3u);

  WatchEvent event;
  event.kind = WatchEventKind::kCreated;
  event.paths = {"/a/f"};
  EXPECT_TRUE(control->push(event));
  EXPECT_TRUE(control->push_error(Error::message("boom")));
  EXPECT_TRUE(control->push_overflow());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->paths[0], "/a/f");
  EXPECT_EQ(got[1].error().outermost(), "boom");
  EXPECT_TRUE(got[2]->need_rescan);

  notifier.reset();
  EXPECT_EQ(control->notifiers_alive(), 0u);
  EXPECT_FALSE(control->push(event));
  EXPECT_EQ(got.size(), 3u);

  control->fail_start(Error::message("no inotify"));
  auto refused = control->factory()([](Result<WatchEvent>) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "no inotify");
}

TEST(FakeNotifierTest, StandaloneFakePushesToItsCallback) {
  int calls = 0;
  testing::FakeNotifier fake([&](Result<WatchEvent>) { ++calls; });
  fake.fail_watch("/x", EACCES);
  EXPECT_FALSE(fake.watch("/x"));
  EXPECT_TRUE(fake.watch("/y"));
  EXPECT_EQ(fake.watched_roots(), (std::vector<fs::path>{"/y"}));
  fake.push(WatchEvent{});
  fake.push_error(Error::io(EIO));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tidewell::platform
