/*
 * Changes real folders on disk and checks what the notifier's callback is told about them. The
 * fixture makes a fresh base folder holding a root to watch and a folder outside it, and hands
 * make_notifier a callback that feeds an EventLog. A test prepares its files, starts the watch,
 * makes its change and then waits on the log, because events arrive on the notifier's own thread.
 * Preparation comes before the watch so that it brings no events of its own. Other tests cover
 * refused, nested and lost roots, overflow, and dropping the notifier.
 */
#include "tidewell/platform/notifier.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../event_log.h"
#include "fresh_folder.h"
#include "tidewell/platform/testing/wine_setup.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

using testing::fresh_folder;
using testing::list_folders_for_wine;
using testing::running_under_wine;

// Appends, so a second write to the same file modifies it instead of truncating it. The temporary
// stream is closed when the statement ends, so the text has left the stream's buffer by the time
// this returns.
void write(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p, std::ios::app | std::ios::binary) << text;
}

// Each test gets its own base folder, with root_ and outside_ side by side so that a move between
// them crosses the edge of the watched tree.
class WindowsNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fresh_folder("notifier");
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    // The notifier goes before the folders, so that clearing them away is not itself a watched
    // change.
    notifier_.reset();
    std::error_code ignored;
    // The error code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(base_, ignored);
  }

  // With no callback given, events go to log_. A failed ASSERT returns only from this helper, so
  // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well; otherwise they would go on
  // to use a null notifier_.
  void start(WatchCallback callback = nullptr) {
    auto made = make_notifier(callback ? std::move(callback) : log_.callback());
    ASSERT_TRUE(made) << made.error().chain();
    notifier_ = std::move(*made);
  }
  // Watches with the default callback. Tests that need their own callback, or expect watch to
  // fail, call start and watch separately.
  void start_watching(const fs::path& root) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto watched = notifier_->watch(root);
    ASSERT_TRUE(watched) << watched.error().chain();
    list_folders_for_wine(root);
  }

  fs::path base_, root_, outside_;
  EventLog log_;  // outlives notifier_, whose thread calls into it
  // Declared after log_ and therefore destroyed before it, even if TearDown has not already reset
  // it.
  std::unique_ptr<Notifier> notifier_;
};

// One event to wait for. The path is kept relative because the root's full path is known only once
// the fixture has made its folders.
struct Expected {
  WatchEventKind kind;
  const char* relative;  // below the root, '\' between names
};

// One change to a watched tree and the events it must bring.
struct ChangeCase {
  const char* name;
  // Runs before the watch starts, so what it creates is not among the expected events.
  std::function<void(const fs::path& root, const fs::path& outside)> before;
  std::function<void(const fs::path& root, const fs::path& outside)> change;
  // Each of these must arrive, but further events do not fail the case: creating a file with text
  // in it may bring a modification too.
  std::vector<Expected> expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// Stands in for the preparation step in cases that start from an empty root.
void nothing(const fs::path&, const fs::path&) {}

// A rename within the root gives a from and to pair, while a move across its edge is a plain
// creation or removal, since the other end is not watched. A folder moved in must also bring its
// contents: the single rename of "dir" is expected to yield "dir", "dir\inner" and
// "dir\inner\f.txt".
const ChangeCase kChangeCases[] = {
    {"CreateAFile",
     nothing,
     [](const fs::path& r, const fs::path&) { write(r / "f.txt"); },
     {{WatchEventKind::kCreated, "f.txt"}}},
    {"ModifyAFile",
     [](const fs::path& r, const fs::path&) { write(r / "f.txt"); },
     [](const fs::path& r, const fs::path&) { write(r / "f.txt", "more"); },
     {{WatchEventKind::kModified, "f.txt"}}},
    {"DeleteAFile",
     [](const fs::path& r, const fs::path&) { write(r / "f.txt"); },
     [](const fs::path& r, const fs::path&) { fs::remove(r / "f.txt"); },
     {{WatchEventKind::kRemoved, "f.txt"}}},
    {"RenameAFile",
     [](const fs::path& r, const fs::path&) { write(r / "a.txt"); },
     [](const fs::path& r, const fs::path&) { fs::rename(r / "a.txt", r / "b.txt"); },
     {{WatchEventKind::kRenameFrom, "a.txt"}, {WatchEventKind::kRenameTo, "b.txt"}}},
    {"CreateInAFolderThatExisted",
     [](const fs::path& r, const fs::path&) { fs::create_directories(r / "sub" / "inner"); },
     [](const fs::path& r, const fs::path&) { write(r / "sub" / "inner" / "f.txt"); },
     {{WatchEventKind::kCreated, "sub\\inner\\f.txt"}}},
    {"CreateNestedFolders",
     nothing,
     [](const fs::path& r, const fs::path&) {
       // All three folders and the file are made without a pause, so the inner levels must be
       // reported even though they appear right after their parents.
       fs::create_directories(r / "a" / "b" / "c");
       write(r / "a" / "b" / "c" / "f.txt");
     },
     {{WatchEventKind::kCreated, "a"},
      {WatchEventKind::kCreated, "a\\b"},
      {WatchEventKind::kCreated, "a\\b\\c"},
      {WatchEventKind::kCreated, "a\\b\\c\\f.txt"}}},
    {"DeleteAFolderTree",
     [](const fs::path& r, const fs::path&) {
       fs::create_directories(r / "sub");
       write(r / "sub" / "f.txt");
     },
     [](const fs::path& r, const fs::path&) { fs::remove_all(r / "sub"); },
     {{WatchEventKind::kRemoved, "sub\\f.txt"}, {WatchEventKind::kRemoved, "sub"}}},
    {"MoveAFolderInFromOutside",
     [](const fs::path&, const fs::path& o) {
       // Built outside the root, so the notifier has no earlier event from which it could know the
       // contents.
       fs::create_directories(o / "dir" / "inner");
       write(o / "dir" / "inner" / "f.txt");
     },
     [](const fs::path& r, const fs::path& o) { fs::rename(o / "dir", r / "dir"); },
     {{WatchEventKind::kCreated, "dir"},
      {WatchEventKind::kCreated, "dir\\inner"},
      {WatchEventKind::kCreated, "dir\\inner\\f.txt"}}},
    {"MoveAFileOut",
     [](const fs::path& r, const fs::path&) { write(r / "f.txt"); },
     [](const fs::path& r, const fs::path& o) { fs::rename(r / "f.txt", o / "f.txt"); },
     {{WatchEventKind::kRemoved, "f.txt"}}},
};

class ChangeTest : public WindowsNotifierTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, BringsItsEventsWithFullPaths) {
  const ChangeCase& c = GetParam();
  c.before(root_, outside_);
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  c.change(root_, outside_);
  for (const Expected& e : c.expected) {
    EXPECT_TRUE(log_.wait_for(e.kind, root_ / e.relative)) << e.relative;
  }
  EXPECT_TRUE(log_.errors().empty());
  // A rescan request would mean that events were lost, which such small changes must not cause.
  EXPECT_EQ(log_.rescans(), 0u);
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Changes, ChangeTest, ::testing::ValuesIn(kChangeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowsNotifierTest, TheTwoHalvesOfARenameShareOneTracker) {
  write(root_ / "a.txt");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::rename(root_ / "a.txt", root_ / "b.txt");
  // The new name is waited for first and the old one after it, so the check does not depend on the
  // order in which the halves are logged.
  auto to = log_.wait_for(WatchEventKind::kRenameTo, root_ / "b.txt");
  auto from = log_.wait_for(WatchEventKind::kRenameFrom, root_ / "a.txt");
  ASSERT_TRUE(to && from);
  // The trackers are optional, so both must be present before they are compared; two empty ones
  // would otherwise pass as equal or be dereferenced.
  ASSERT_TRUE(to->tracker && from->tracker);
  EXPECT_EQ(*to->tracker, *from->tracker);

  // A second rename is told apart from the first.
  fs::rename(root_ / "b.txt", root_ / "c.txt");
  auto again = log_.wait_for(WatchEventKind::kRenameTo, root_ / "c.txt");
  ASSERT_TRUE(again && again->tracker);
  EXPECT_NE(*again->tracker, *to->tracker);
}

TEST_F(WindowsNotifierTest, EventsInsideARenamedFolderCarryTheNewPath) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine keeps reporting a renamed folder's changes under its old path";
  }
  fs::create_directories(root_ / "old");
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::rename(root_ / "old", root_ / "new");
  // Waiting for the rename makes sure it has been handled before the write, so the file's event
  // has to use the new name.
  ASSERT_TRUE(log_.wait_for(WatchEventKind::kRenameTo, root_ / "new"));
  write(root_ / "new" / "f.txt");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "new" / "f.txt"));
  // Checked after the creation has arrived under the new path, when a report of the same file
  // under the old one would be a stale name.
  EXPECT_FALSE(log_.names(root_ / "old" / "f.txt"));
}

TEST_F(WindowsNotifierTest, ChangesBeyondTheBufferAskForARescan) {
  // The callback runs on the notifier's thread: while it is held no read is
  // outstanding, so what happens meanwhile must overflow the system's buffer.
  std::mutex mutex;
  // The mutex guards held and release. The callback sets held to say that it is blocking the
  // notifier's thread, and the test sets release to let it go on.
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  ASSERT_NO_FATAL_FAILURE(start([&](Result<WatchEvent> result) {
    {
      std::unique_lock lock(mutex);
      // Only the first event blocks; later ones go straight to the log.
      if (!held) {
        held = true;
        cv.notify_all();
        // Waiting gives up the mutex, so the test can see held and set release. The time limit
        // keeps the notifier's thread from hanging if the release never comes.
        cv.wait_for(lock, kWait, [&] { return release; });
      }
    }
    log_.add(std::move(result));
  }));
  ASSERT_TRUE(notifier_->watch(root_));
  write(root_ / "first");
  {
    // The burst must not start until the callback is known to be blocking, or the events could be
    // read as they come and nothing would overflow.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return held; }));
  }
  // About 270 bytes a record: three times what 64 KiB hold.
  const std::string stem(120, 'n');
  // The names run from 121 to 123 characters at two bytes each, 196,580 bytes in all before any
  // record headers, against the 65,536 of the buffer.
  for (int i = 0; i < 800; ++i) write(root_ / (stem + std::to_string(i)));
  {
    std::lock_guard lock(mutex);
    // Changed under the mutex, so the callback cannot miss it between testing the condition and
    // going to sleep.
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(log_.wait_for_rescan());
  EXPECT_TRUE(log_.errors().empty());
}

struct RefusalCase {
  const char* name;
  // Gets the base folder, creates whatever the case needs there and returns the path to be
  // refused.
  std::function<fs::path(const fs::path& base)> make;
  std::errc expected;
};

const RefusalCase kRefusalCases[] = {
    {"MissingFolder", [](const fs::path& b) { return b / "missing"; },
     std::errc::no_such_file_or_directory},
    {"AFile",
     [](const fs::path& b) {
       write(b / "file");
       return b / "file";
     },
     std::errc::not_a_directory},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public WindowsNotifierTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FailsWithTheSystemsErrorAsRoot) {
  const fs::path root = GetParam().make(base_);
  // Starts without a watch, so the refusal can come only from the call being tested.
  ASSERT_NO_FATAL_FAILURE(start());
  auto watched = notifier_->watch(root);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().kind(), ErrorKind::kIo);
  EXPECT_EQ(watched.error().io_code(), GetParam().expected) << watched.error().chain();
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One change inside both trees must come once: a second handle on the inner
// tree would report it twice, under two spellings.
TEST_F(WindowsNotifierTest, ARootInsideAWatchedTreeAddsNoSecondWatch) {
  fs::create_directories(root_ / "inner");
  // Both orders are tried, each with its own log and notifier. The file names differ between
  // passes because write appends: a file left from the first pass would be modified, not created.
  for (const bool outer_first : {true, false}) {
    SCOPED_TRACE(outer_first ? "outer first" : "inner first");
    // Declared before the notifier, so it is destroyed after it.
    EventLog log;
    auto made = make_notifier(log.callback());
    ASSERT_TRUE(made) << made.error().chain();
    const std::unique_ptr<Notifier> notifier = std::move(*made);
    const fs::path first = outer_first ? root_ : root_ / "inner";
    const fs::path second = outer_first ? root_ / "inner" : root_;
    ASSERT_TRUE(notifier->watch(first));
    ASSERT_TRUE(notifier->watch(second));
    list_folders_for_wine(root_);
    const fs::path file = root_ / "inner" / (outer_first ? "a.txt" : "b.txt");
    write(file);
    ASSERT_TRUE(log.wait_for(WatchEventKind::kCreated, file));
    // Anything else the first write brings has come by the time a second
    // change, made after it, is reported.
    const fs::path marker = root_ / (outer_first ? "m1" : "m2");
    write(marker);
    ASSERT_TRUE(log.wait_for(WatchEventKind::kCreated, marker));
    size_t created = 0;
    for (const auto& e : log.events()) {
      // Compares only the last name, so that a second report under another spelling of the folder
      // is counted as well.
      if (e.kind == WatchEventKind::kCreated && e.paths[0].filename() == file.filename()) {
        ++created;
      }
    }
    EXPECT_EQ(created, 1u);
  }
}

TEST_F(WindowsNotifierTest, ARenamedRootIsReportedAndItsChangesNoLongerTold) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::rename(root_, base_ / "elsewhere");
  write(base_ / "elsewhere" / "f.txt");
  ASSERT_TRUE(log_.wait_for_error());
  const auto errors = log_.errors();
  // Searching from position 0 only makes this a test for the prefix. The reason that follows is
  // left open.
  EXPECT_EQ(errors[0].outermost().rfind("watch " + root_.string() + ": ", 0), 0u)
      << errors[0].chain();
  EXPECT_FALSE(log_.names(root_ / "f.txt"));
}

TEST_F(WindowsNotifierTest, ALostInnerRootIsReported) {
  fs::create_directories(root_ / "inner");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(notifier_->watch(root_));
  ASSERT_TRUE(notifier_->watch(root_ / "inner"));
  list_folders_for_wine(root_);
  // Removes a folder that was asked for as a root while the tree around it stays watched, so its
  // loss must be told as an error and not only as a removal.
  fs::remove_all(root_ / "inner");
  ASSERT_TRUE(log_.wait_for_error());
  const Error error = log_.errors()[0];
  EXPECT_EQ(error.outermost(),
            "watch " + (root_ / "inner").string() + ": the watched folder was deleted");
  // The outer tree goes on.
  write(root_ / "f.txt");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "f.txt"));
}

TEST_F(WindowsNotifierTest, ADeletedRootIsReportedAsAWatcherError) {
  if (running_under_wine()) {
    GTEST_SKIP() << "Wine reports a watched folder removed yet leaves it in place";
  }
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  fs::remove_all(root_);
  ASSERT_TRUE(log_.wait_for_error());
  const Error error = log_.errors()[0];
  EXPECT_EQ(error.outermost().rfind("watch " + root_.string() + ": ", 0), 0u) << error.chain();
}

TEST_F(WindowsNotifierTest, DroppingTheNotifierInTheMiddleOfABurstEnds) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  // The writer touches only files, never notifier_, so the reset below does not race with it over
  // the pointer.
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) write(root_ / ("f" + std::to_string(i)));
  });
  // Gives the writer time to get going, so that the reset is likely to fall among arriving events.
  // The test then passes if the reset returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  notifier_.reset();
  // Joined before the test ends, because TearDown removes the folder it writes to.
  writer.join();
}

TEST_F(WindowsNotifierTest, NothingIsDeliveredAfterTheNotifierIsDropped) {
  ASSERT_NO_FATAL_FAILURE(start_watching(root_));
  write(root_ / "before");
  ASSERT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "before"));
  notifier_.reset();
  // Counted after the reset, so events delivered while the notifier was shutting down are allowed.
  const size_t seen = log_.events().size() + log_.errors().size();
  write(root_ / "after");
  // Leaves time for a stray event to show up; without the pause the count would match trivially.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log_.events().size() + log_.errors().size(), seen);
}

TEST_F(WindowsNotifierTest, TheCallbackMayWatchAnotherRoot) {
  // Empty until the first creation, which makes the callback call watch just once.
  std::optional<Status> inner;
  ASSERT_NO_FATAL_FAILURE(start([&](Result<WatchEvent> result) {
    if (!inner && result && result->kind == WatchEventKind::kCreated) {
      // Called on the notifier's own thread, so watch must not wait for that thread to do
      // something else first.
      inner = notifier_->watch(outside_);
    }
    // Logged after inner is set, so once the test has seen the trigger event, inner holds its
    // result.
    log_.add(std::move(result));
  }));
  ASSERT_TRUE(notifier_->watch(root_));
  write(root_ / "trigger");
  ASSERT_TRUE(log_.wait_for(WatchEventKind::kCreated, root_ / "trigger"));
  ASSERT_TRUE(inner && *inner) << (inner && !*inner ? inner->error().chain() : "");
  write(outside_ / "f.txt");
  EXPECT_TRUE(log_.wait_for(WatchEventKind::kCreated, outside_ / "f.txt"));
}

}  // namespace
}  // namespace tidewell::platform
