/*
 * Drives the notifier with real file operations and checks what its callback receives. Most tests
 * watch root_, change something in it or move things to and from the unwatched outside_, and look
 * for the events in a log. Delivery happens on the notifier's own thread, so a test waits for a
 * named event, and before it claims that something did not arrive it uses a later marker file,
 * barrier() or the end of the notifier. The notifier has to be dropped before anything its
 * callback refers to. Failures to add a watch are produced through a hook, so that no real limit
 * has to be exhausted.
 */
#include "tidewell/platform/notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "add_watch.h"
#include "event_log.h"
#include "inotify_errors.h"
#include "tidewell/platform/testing/deep_folders.h"
#include "tidewell/platform/testing/temp_folder.h"
#include "tidewell/platform/testing/test_volume.h"
#include "tidewell/platform/testing/unprivileged.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// For waits on the delivery of tens of thousands of events on a busy disk.
constexpr auto kBurstWait = 60s;

// Both folders lie under one base so that a plain rename can carry files and trees across the
// border of what is watched.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  // The notifier goes first, so its thread no longer consults the hook when that is cleared.
  // Clearing it keeps one test's failures out of the next.
  void TearDown() override {
    notifier_.reset();
    set_add_watch_hook(nullptr);
  }

  // An empty callback selects log_. Nothing is watched yet, which lets a test store a pointer or
  // install a hook before the first event can come.
  void start(WatchCallback callback = nullptr) {
    auto made = make_notifier(callback ? std::move(callback) : log_.callback());
    ASSERT_TRUE(made) << made.error().chain();
    notifier_ = std::move(*made);
  }
  // A failed ASSERT leaves only the helper it stands in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null notifier_.
  void start_watching(const fs::path& root) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto watched = notifier_->watch(root);
    ASSERT_TRUE(watched) << watched.error().chain();
  }

  // Returns once the notifier has delivered everything it owes for the events
  // it has read so far: a watch() call is served only after the thread has
  // finished the batch of events it was handling.
  void barrier() {
    // Repeating the watch on a root already covered adds nothing. Where root_ is not watched yet,
    // as in the test that uses a folder for each case, this call also starts watching it, so root_
    // has to exist.
    auto done = notifier_->watch(root_);
    ASSERT_TRUE(done) << done.error().chain();
  }

  // Append mode creates a missing file and leaves the content of an existing one in place. The
  // stream is a temporary, so the file is closed again when the statement ends.
  static void write(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p, std::ios::app) << text;
  }

  // Creates count empty files named f0, f1 ... in folder.
  static void create_files(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) {
      // Opened for writing although nothing is written: closing such a descriptor gives an event
      // of its own, so each file costs the kernel queue two. The overflow test counts on that.
      const int fd = ::open((folder / std::string("f").append(std::to_string(i))).c_str(),
                            O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << i;
      ::close(fd);
    }
  }

  // Drops the notifier when a test body leaves, however it leaves: declared
  // after the locals a callback uses, it stops the callback before they go.
  struct DropOnExit {
    // A reference to the fixture's member, so the guard drops whatever notifier is there when the
    // scope ends, even one made after the guard was declared.
    std::unique_ptr<Notifier>& notifier;
    ~DropOnExit() { notifier.reset(); }
  };

  // Built first because base_ is taken from it, and destroyed last, once the notifier's thread and
  // the log are gone.
  const testing::TempFolder folder_{"tidewell-notifier"};
  const fs::path base_ = folder_.path();
  fs::path root_, outside_;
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
  // A deletion has no second half, so there is no tracker to match it with.
  EXPECT_FALSE(removed->tracker);
  EXPECT_FALSE(removed->need_rescan);
  EXPECT_TRUE(log_.errors().empty());
}

TEST_F(NotifierTest, FoldersDeeperThanPathMaxAreWatched) {
  // 20 levels of 250-character names: about 5,000 characters below the root.
  auto deep = testing::make_deep_folder(root_, 20, std::string(250, 'n'));
  ASSERT_TRUE(deep) << deep.error().chain();
  ASSERT_GE(deep->path.native().size(), static_cast<size_t>(PATH_MAX));
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));

  // Created through the descriptor because the full path is too long for one system call. The
  // event must still carry that full path.
  ASSERT_TRUE(testing::write_file_in(deep->fd.get(), "leaf", "x"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, deep->path / "leaf"));
  // A folder made deeper still once the watch runs is watched as it appears.
  ASSERT_EQ(::mkdirat(deep->fd.get(), "newer", 0755), 0);
  UniqueFd newer(::openat(deep->fd.get(), "newer", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(newer.valid());
  // Without this pause "inner" might be found by the scan of a newly seen folder, and the test
  // would not show that "newer" has a live watch.
  ASSERT_NO_FATAL_FAILURE(barrier());
  ASSERT_TRUE(testing::write_file_in(newer.get(), "inner", "x"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, deep->path / "newer" / "inner"));
  EXPECT_EQ(log_.rescans(), 0u);
  EXPECT_TRUE(log_.errors().empty());

  // The notifier ends before the tree is taken apart, so the clean-up is not observed, and the
  // descriptors are closed before the helper removes the long paths.
  notifier_.reset();
  newer = UniqueFd();
  deep->fd = UniqueFd();
  EXPECT_TRUE(testing::remove_inside(base_));
}

TEST_F(NotifierTest, RenameWithinAFolderGivesTwoHalvesWithOneTracker) {
  write(root_ / "a.txt");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  // The halves are looked up by kind and path, so the test does not depend on which of them is
  // delivered first.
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
  // A tracker marks the event as half of a move and does not promise the other half: the old name
  // is outside, so none follows.
  EXPECT_TRUE(file_to->tracker);
  // The kernel tells only of the folder's own arrival. What it holds has to be learned by walking
  // it, and is reported as created, not as renamed.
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
  fs::create_directories(root_ / "d" / "deep");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));

  fs::rename(root_ / "f.txt", outside_ / "f.txt");
  fs::rename(root_ / "d", outside_ / "d");
  // At once, while the notifier may still wait for a partner of the folder's
  // old name: nothing made in the folder may surface, under either name.
  write(outside_ / "d" / "new");
  write(outside_ / "d" / "deep" / "new");
  // Made after the writes outside, so by the time it is delivered the notifier has read past
  // anything they queued. The barrier then lets the rest of that batch go out before the log is
  // searched for names that must be absent.
  write(root_ / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kRenameFrom, root_ / "f.txt"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kRenameFrom, root_ / "d"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "marker"));
  ASSERT_NO_FATAL_FAILURE(barrier());
  EXPECT_FALSE(log_.names_below(root_ / "d"));
  EXPECT_FALSE(log_.names_below(outside_));
  for (const auto& e : log_.events()) EXPECT_NE(e.kind, WatchEventKind::kRenameTo);
  EXPECT_TRUE(log_.errors().empty());
}

TEST_F(NotifierTest, MkdirThenImmediateWriteIsNeverMissed) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  for (int i = 0; i < 20; ++i) {
    const fs::path top = root_ / std::string("a").append(std::to_string(i));
    // The inner folders and the file can exist before the notifier has a watch on "top", in which
    // case no event announces them. They have to be found by looking into the new folder, and
    // twenty rounds give that race many chances.
    fs::create_directories(top / "b" / "c");
    write(top / "b" / "c" / "f");
  }
  // Waiting in a loop of its own keeps the changes above close together; a wait after each tree
  // would give the notifier time to catch up.
  for (int i = 0; i < 20; ++i) {
    const fs::path top = root_ / std::string("a").append(std::to_string(i));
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

  // An inotify watch stays with the folder and not with its name, so events keep coming after the
  // rename. What must change is the path the notifier joins to them, for "deep" as well as for the
  // folder itself.
  fs::rename(root_ / "old", root_ / "new");
  write(root_ / "new" / "f", "more");
  write(root_ / "new" / "deep" / "g", "more");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, root_ / "new" / "f"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, root_ / "new" / "deep" / "g"));
  // Both files were written before the watch began and are next touched after the rename, so an
  // event naming them under "old" could only come from a stale path.
  EXPECT_FALSE(log_.names(root_ / "old" / "f"));
  EXPECT_FALSE(log_.names(root_ / "old" / "deep" / "g"));

  // A second rename, into another folder of the tree.
  fs::create_directories(root_ / "elsewhere");
  fs::rename(root_ / "new", root_ / "elsewhere" / "moved");
  write(root_ / "elsewhere" / "moved" / "deep" / "g", "again");
  EXPECT_TRUE(
      log_.wait_for(WatchEventKind::kModified, root_ / "elsewhere" / "moved" / "deep" / "g"));
  // The folder's own watch is kept, not replaced by a rewalk.
  for (const auto& e : log_.events()) {
    // A walk reports the files it finds as created, so such an event for this older file would
    // give a rewalk away.
    EXPECT_FALSE(e.kind == WatchEventKind::kCreated && e.paths[0] == root_ / "new" / "f");
  }
}

TEST_F(NotifierTest, RenameBetweenTwoWatchedRootsPairs) {
  const fs::path other = base_ / "other";
  fs::create_directories(other);
  fs::create_directories(root_ / "d");
  write(root_ / "d" / "f");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  ASSERT_TRUE(notifier_->watch(other));

  // Both ends are watched by one notifier, so the move must come out as a pair although its halves
  // belong to different roots.
  fs::rename(root_ / "d", other / "d");
  auto from = log_.wait_for(WatchEventKind::kRenameFrom, root_ / "d");
  auto to = log_.wait_for(WatchEventKind::kRenameTo, other / "d");
  ASSERT_TRUE(from && to);
  EXPECT_EQ(from->tracker, to->tracker);
  // The file is then changed under its new root, which shows that the folder's watch moved over
  // with its path.
  write(other / "d" / "f", "changed");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kModified, other / "d" / "f"));
}

TEST_F(NotifierTest, BurstOfTwentyThousandFilesArrivesWholeOrAsksForARescan) {
  constexpr int kFiles = 20'000;
  // One flag per file, so the test's own memory does not grow with the events.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> seen(kFiles, false);
  int distinct = 0;
  bool rescan = false;
  const DropOnExit drop{notifier_};
  ASSERT_NO_FATAL_FAILURE(start([&](Result<WatchEvent> result) {
    std::lock_guard lock(mutex);
    if (!result) return;
    if (result->need_rescan) rescan = true;
    if (result->kind != WatchEventKind::kCreated) return;
    // Turns a name into its flag: "f123" loses the first letter and gives index 123.
    const std::string name = result->paths.at(0).filename().string();
    const int index = std::stoi(name.substr(1));
    // A repeated creation of the same file is not counted, so reaching kFiles means that each file
    // was seen and not just that enough events came.
    if (!seen.at(static_cast<size_t>(index))) {
      seen[static_cast<size_t>(index)] = true;
      ++distinct;
    }
    changed.notify_all();
  }));
  ASSERT_TRUE(notifier_->watch(root_));

  ASSERT_NO_FATAL_FAILURE(create_files(root_, kFiles));
  // Declared after the drop guard and so released before it. Were the mutex still held while the
  // notifier is dropped, its thread could block in the callback and the drop would wait for it
  // without end.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, kBurstWait, [&] { return rescan || distinct == kFiles; }))
      << "seen " << distinct << " creations and no rescan";
  // Events may be lost only if the receiver is told to rescan. Without that request the count has
  // to be complete.
  if (!rescan) {
    EXPECT_EQ(distinct, kFiles);
  }
}

// A consumer that falls behind makes the kernel drop events. Folders made and
// renamed while events were dropped must still be watched, under their present
// names, once the notifier has caught up.
TEST_F(NotifierTest, OverflowRebuildsTheWatchesAndAsksForARescan) {
  // Stays in force if the file cannot be opened, since the failed extraction then leaves the
  // variable as it is.
  int queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  constexpr int kFiles = 20'000;  // two events each (create, close after write)
  // With a limit below 20,000 the 40,000 events of the burst overflow the queue at least twofold,
  // even if the notifier took a batch out before it stalled.
  if (queue_limit >= kFiles) GTEST_SKIP() << "the kernel queue holds " << queue_limit << " events";

  fs::create_directories(root_ / "old" / "deep");
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<bool> stalled{false};
  const DropOnExit drop{notifier_};
  ASSERT_NO_FATAL_FAILURE(start([&](Result<WatchEvent> result) {
    // exchange returns the old value, which is false just once, so the first event stalls and the
    // later ones go straight to the log.
    if (!stalled.exchange(true)) {
      // Hold the notifier's thread until the kernel queue has overflowed.
      std::unique_lock lock(mutex);
      // The wait is bounded so that a test body that leaves early does not block for good in its
      // drop guard, which needs this thread to end.
      released_cv.wait_for(lock, kWait, [&] { return released; });
    }
    log_.add(std::move(result));
  }));
  ASSERT_TRUE(notifier_->watch(root_));

  // Sends the notifier's thread into the stall, so that the burst that follows piles up in the
  // kernel.
  write(root_ / "first");
  ASSERT_NO_FATAL_FAILURE(create_files(root_, kFiles));
  // These events are lost for sure: the queue is full.
  fs::create_directories(root_ / "late" / "inner");
  fs::rename(root_ / "old", root_ / "renamed");
  {
    // Set under the mutex so that the change cannot fall between the waiting thread's check and
    // its sleep, where the notification would be missed.
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();

  ASSERT_TRUE(log_.wait_for_rescan());
  // These writes come after the rescan request, when the watches should cover the tree again. One
  // file lies in a folder whose creation was dropped, the other in a folder whose rename was.
  write(root_ / "late" / "inner" / "f");
  write(root_ / "renamed" / "deep" / "g");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "late" / "inner" / "f"));
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "renamed" / "deep" / "g"));
  EXPECT_FALSE(log_.names(root_ / "old" / "deep" / "g"));
  EXPECT_TRUE(log_.errors().empty());
}

TEST_F(NotifierTest, WatchingAMissingRootFailsWithItsErrno) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto missing = notifier_->watch(root_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT)) << missing.error().chain();

  write(root_ / "file");
  auto file = notifier_->watch(root_ / "file");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().is_io(ENOTDIR)) << file.error().chain();

  // The link leads to a folder that could be watched, so the refusal is about the link itself.
  // Either errno is accepted for it.
  fs::create_directory_symlink(root_, base_ / "link");
  auto link = notifier_->watch(base_ / "link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is_io(ENOTDIR) || link.error().is_io(ELOOP)) << link.error().chain();
}

TEST_F(NotifierTest, WatchLimitIsNamedAsSuchAndKeepsItsErrno) {
  // The system's text for ENOSPC speaks of space on a device, which would mislead here. The outer
  // message names the setting to raise, while the errno stays underneath for is_io.
  const Error limit = inotify_watch_error(ENOSPC);
  EXPECT_TRUE(limit.is_io(ENOSPC));
  EXPECT_NE(limit.outermost().find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_EQ(limit.outermost().find("No space left"), std::string::npos);

  const Error denied = inotify_watch_error(EACCES);
  EXPECT_TRUE(denied.is_io(EACCES));
  // Other errors get no extra layer, so the outermost message and the root message are the same
  // text.
  EXPECT_EQ(denied.outermost(), denied.root_message());

  const Error folder = watch_limit_error("/r/sub");
  EXPECT_TRUE(folder.is_io(ENOSPC));
  EXPECT_EQ(folder.chain(),
            "watch /r/sub: inotify watch limit reached (raise fs.inotify.max_user_watches): " +
                Error::io(ENOSPC).root_message());

  EXPECT_TRUE(inotify_init_error(EMFILE).is_io(EMFILE));
  EXPECT_NE(inotify_init_error(EMFILE).outermost().find("max_user_instances"), std::string::npos);
}

// A process out of file descriptors is told so, not sent to raise the inotify
// instance limit. Run in a child: the descriptor limit is lowered for good.
TEST(NotifierErrors, AProcessOutOfDescriptorsIsToldSo) {
  auto answer = testing::run_in_child([] {
    const struct rlimit low = {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("setrlimit failed");
    // Takes descriptors until none is left and keeps them open. The kernel answers EMFILE both for
    // this limit and for too many inotify instances, so the errno alone does not tell the notifier
    // which message is right.
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    auto notifier = make_notifier([](Result<WatchEvent>) {});
    // The child hands back a plain string, and the parent makes the assertions.
    return notifier ? std::string("started") : notifier.error().outermost();
  });
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(*answer, "open file limit of the process reached (raise the limit on open files)");
}

// A folder that appears but cannot be watched: what the receiver is told.
TEST_F(NotifierTest, AFailedWatchOfANewFolderAsksForARescan) {
  struct Case {
    const char* name;
    int errno_value;
    bool rescan;
    bool error;  // also a watcher error naming the folder
  };
  // The watch limit affects further folders too, so it is an error besides the rescan. A folder
  // without permission leaves a gap that only the rescan tells of. One that has already gone
  // leaves nothing to look at, so neither is sent.
  const Case cases[] = {
      {"watch limit", ENOSPC, true, true},
      {"permission", EACCES, true, false},
      {"already gone", ENOENT, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log of its own for each case lets the counts of rescans and errors start at zero.
    EventLog log;
    const DropOnExit drop{notifier_};
    auto made = make_notifier(log.callback());
    ASSERT_TRUE(made);
    notifier_ = std::move(*made);
    const fs::path root = base_ / (std::string("case-") + std::to_string(c.errno_value));
    fs::create_directories(root);
    ASSERT_TRUE(notifier_->watch(root));
    // Installed after the root is watched and matched on one name, so only "refused" fails. "fine"
    // then shows that the failure does not stop its neighbour from being watched.
    set_add_watch_hook(
        [&](const fs::path& folder) { return folder.filename() == "refused" ? c.errno_value : 0; });

    fs::create_directories(root / "refused");
    fs::create_directories(root / "fine");
    write(root / "fine" / "f");
    EXPECT_TRUE(log.wait_for(WatchEventKind::kCreated, root / "refused"));
    EXPECT_TRUE(log.wait_for(WatchEventKind::kCreated, root / "fine" / "f"));
    // Needed for the cases that expect no rescan or no error: their absence means something only
    // once the pending batch has been delivered.
    ASSERT_NO_FATAL_FAILURE(barrier());

    EXPECT_EQ(log.rescans() > 0, c.rescan);
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_TRUE(errors[0].is_io(ENOSPC));
      EXPECT_EQ(errors[0].outermost(), "watch " + (root / "refused").string() +
                                           ": inotify watch limit reached (raise "
                                           "fs.inotify.max_user_watches)");
    }
    // The hook refers to this round's case, so the notifier that calls it ends first and the hook
    // is removed before the next round.
    notifier_.reset();
    set_add_watch_hook(nullptr);
  }
}

TEST_F(NotifierTest, WatchLimitWhileWatchingARootLeavesNothingOfItWatched) {
  for (const char* name : {"a", "b", "c"}) {
    fs::create_directories(root_ / "sub" / name);
  }
  const fs::path other = base_ / "other";
  fs::create_directories(other);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(notifier_->watch(other));
  // The refusal comes at "b", with root_ and "sub" above it and perhaps its siblings already
  // watched by then. Those watches have to be given back.
  set_add_watch_hook([](const fs::path& folder) { return folder.filename() == "b" ? ENOSPC : 0; });

  auto watched = notifier_->watch(root_);
  ASSERT_FALSE(watched);
  EXPECT_TRUE(watched.error().is_io(ENOSPC)) << watched.error().chain();
  EXPECT_NE(watched.error().outermost().find("max_user_watches"), std::string::npos);

  set_add_watch_hook(nullptr);
  write(root_ / "f");
  write(root_ / "sub" / "a" / "f");
  // Written last, in a root that is watched, so its arrival shows that the queue has been read
  // past any event the two writes in root_ could have caused.
  write(other / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, other / "marker"));
  // Does the work of barrier(), which cannot be used here: it would watch root_, the very folder
  // that has to stay unwatched.
  auto sync = notifier_->watch(other);
  ASSERT_TRUE(sync);
  EXPECT_FALSE(log_.names_below(root_));
  // The caller learned of the failure from the return value of watch(), so no rescan is requested
  // as well.
  EXPECT_EQ(log_.rescans(), 0u);

  // Once watches are to be had again, the same root can be watched.
  ASSERT_TRUE(notifier_->watch(root_));
  write(root_ / "sub" / "c" / "g");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "sub" / "c" / "g"));
}

TEST_F(NotifierTest, DeletedRootIsReportedAsAWatcherError) {
  fs::create_directories(root_ / "sub");
  write(root_ / "sub" / "f");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::remove_all(root_);
  ASSERT_TRUE(log_.wait_for_error()) << "no watcher error after the root was deleted";
  // The deleted subfolder was an ordinary removal.
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kRemoved, root_ / "sub"));
  const auto errors = log_.errors();
  // One error for the root alone. Its deleted subfolder must not add a second.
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

  // The kernel's watch would follow the folder to its new place, so if the notifier kept it, this
  // file would surface as a file of root_ or under "moved".
  write(base_ / "moved" / "f");
  // Watching again works; the marker proves the queue is drained past "f".
  fs::create_directories(root_);
  ASSERT_TRUE(notifier_->watch(root_));
  write(root_ / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "marker"));
  EXPECT_FALSE(log_.names(root_ / "f"));
  EXPECT_FALSE(log_.names_below(base_ / "moved"));
  EXPECT_EQ(log_.errors().size(), 1u);
}

// A volume unmounted under a watched root, the root's own or one mounted
// below it (a tmpfs of the test's own: root only, skipped otherwise): the root
// is reported out of reach once, before anything else, and neither its files
// nor its folders are reported removed, nor the root lost.
TEST_F(NotifierTest, AnUnmountedVolumeMakesItsRootUnavailableOnce) {
  for (const fs::path& below : {fs::path(), fs::path("drive")}) {
    SCOPED_TRACE(below.empty() ? "the root is the mount point" : "mounted inside the root");
    testing::TestVolume volume(root_ / below);
    // mount() gives a reason when it could not mount, and that becomes the text of the skip. The
    // skip leaves the whole test and not just this round.
    if (auto refused = volume.mount()) GTEST_SKIP() << *refused;
    fs::create_directories(root_ / below / "sub" / "deeper");
    write(root_ / below / "sub" / "f");
    EventLog log;
    notifier_.reset();
    {
      auto made = make_notifier(log.callback());
      ASSERT_TRUE(made) << made.error().chain();
      notifier_ = std::move(*made);
    }
    DropOnExit drop{notifier_};
    ASSERT_TRUE(notifier_->watch(root_));
    // The marker needs a watched place that the unmount does not touch.
    ASSERT_TRUE(notifier_->watch(outside_));

    ASSERT_EQ(volume.unmount(), std::nullopt);
    // Queued after everything the unmount caused.
    const fs::path marker = outside_ / ("marker-" + below.string());
    write(marker);
    ASSERT_TRUE(log.wait_for(WatchEventKind::kCreated, marker));
    std::vector<WatchEvent> unavailable;
    for (const WatchEvent& event : log.events()) {
      // The unmount also ends the watches on "sub" and "deeper". A receiver that took this for
      // removals would drop files that still exist on the volume.
      EXPECT_FALSE(event.kind == WatchEventKind::kRemoved ||
                   event.kind == WatchEventKind::kRenameFrom)
          << event.paths.front();
      if (event.roots_unavailable) unavailable.push_back(event);
    }
    // Exactly one event although several watches were lost, and for a volume mounted at "drive" it
    // still names the watched root and not the mount point.
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].kind, WatchEventKind::kOther);
    EXPECT_EQ(unavailable[0].paths, std::vector<fs::path>{root_});
    EXPECT_TRUE(log.errors().empty()) << log.errors().front().chain();
    // Dropped before the clean-up so that the removal is not observed. The next round then starts
    // from an empty, ordinary root_.
    notifier_.reset();
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
}

TEST_F(NotifierTest, NothingIsDeliveredAfterTheNotifierIsDropped) {
  fs::create_directories(root_ / "a" / "b");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  write(root_ / "a" / "b" / "f");
  notifier_.reset();
  // Counted after the drop, when the thread has ended, so a late delivery cannot slip in between
  // the two counts and no waiting is needed.
  const size_t seen = log_.events().size();
  write(root_ / "after");
  EXPECT_EQ(log_.events().size(), seen);
}

TEST_F(NotifierTest, AChangeMadeJustBeforeTheDropIsStillDelivered) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  write(root_ / "last-moment.txt", "x");
  notifier_.reset();  // no wait: the events are still in the kernel's queue
  // Searches the log without waiting. Nothing can be added after the drop, so these events must
  // have been read and delivered while the notifier was ending.
  EXPECT_TRUE(EventLog::find(log_.events(), WatchEventKind::kCreated, root_ / "last-moment.txt"));
  EXPECT_TRUE(EventLog::find(log_.events(), WatchEventKind::kModified, root_ / "last-moment.txt"));
}

TEST_F(NotifierTest, DroppingTheNotifierInTheMiddleOfABurstEnds) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  ASSERT_NO_FATAL_FAILURE(create_files(root_, 5'000));
  // There is nothing to compare afterwards: a failure here would show as a drop that does not
  // return.
  notifier_.reset();  // the thread is busy delivering; it must still end
  SUCCEED();
}

TEST_F(NotifierTest, WatchingTheSameTreeTwiceChangesNothing) {
  fs::create_directories(root_ / "inner");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  ASSERT_TRUE(notifier_->watch(root_));
  // "inner" is already covered as part of root_, and watching it as a root of its own must not
  // make its events come twice.
  ASSERT_TRUE(notifier_->watch(root_ / "inner"));
  write(root_ / "inner" / "f");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "inner" / "f"));
  // A second report of "f" would have been queued before this marker, so the count is taken only
  // once the marker is in.
  write(root_ / "marker");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "marker"));
  size_t count = 0;
  for (const auto& e : log_.events()) {
    count += e.kind == WatchEventKind::kCreated && e.paths[0] == root_ / "inner" / "f";
  }
  EXPECT_EQ(count, 1u);
}

TEST_F(NotifierTest, TheCallbackMayWatchAnotherRoot) {
  const fs::path other = base_ / "other";
  fs::create_directories(other);
  std::atomic<Notifier*> self{nullptr};
  std::atomic<bool> watched_from_callback{false};
  const DropOnExit drop{notifier_};
  ASSERT_NO_FATAL_FAILURE(start([&](Result<WatchEvent> result) {
    // The trigger file causes more than one event. exchange stands last, so the flag is set only
    // by an event that matches, and the first of these alone goes on to call watch().
    if (result && result->paths.size() == 1 && result->paths[0] == root_ / "trigger" &&
        !watched_from_callback.exchange(true)) {
      Notifier* notifier = self.load();
      // Other callers have watch() served by the notifier's thread, but this call is made on that
      // thread, which cannot wait for itself.
      auto watched = notifier->watch(other);
      EXPECT_TRUE(watched) << watched.error().chain();
    }
    // Logged after the watch is made. The test waits for the trigger in the log and then writes to
    // "other", so seeing it has to mean that "other" is watched.
    log_.add(std::move(result));
  }));
  // Stored before anything is watched, so the callback cannot find a null pointer when the first
  // event arrives.
  self = notifier_.get();
  ASSERT_TRUE(notifier_->watch(root_));
  write(root_ / "trigger");
  ASSERT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "trigger"));
  write(other / "f");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, other / "f"));
}

}  // namespace
}  // namespace tidewell::platform
