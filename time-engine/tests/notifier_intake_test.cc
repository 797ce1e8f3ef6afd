// The real notifier over a real folder, its events fed through intake as the
// worker feeds them: each story below is done to the folder, and the work map
// must end up holding the expected changes for the right paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "event_intake.h"
#include "event_queue.h"
#include "file_support.h"
#include "tidewell/platform/notifier.h"
#include "work_map_entries.h"

#ifdef _WIN32
#include "tidewell/platform/testing/wine_setup.h"
#endif

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using testing_support::Entries;
using testing_support::TempFolder;
using testing_support::write_file;

// Generous: the notifier answers within milliseconds, but a loaded machine (or
// a sanitizer build) may be slow. Only a failing test waits this long.
constexpr auto kDeadline = 5s;
// After the expected changes have appeared, events that are still on their way
// (a close after a write, the rest of a folder's walk) must not change them.
constexpr auto kAfterglow = 200ms;

// The protected root R and a folder O beside it that no notifier watches.
struct Folders {
  fs::path root;
  fs::path outside;
  fs::path in(const fs::path& rest) const { return root / rest; }
};

struct Story {
  const char* name;
  // Run before the watch starts: what the folder already holds.
  std::function<void(const Folders&)> prepare;
  std::function<void(const Folders&)> act;
  std::function<Entries(const Folders&)> expected;
  // Why Wine's ReadDirectoryChangesW cannot tell this story, when it cannot.
  const char* beyond_wine = nullptr;
};

// Names the story in test listings instead of dumping its bytes.
void PrintTo(const Story& story, std::ostream* out) { *out << story.name; }

const Story kStories[] = {
    {"Create", [](const Folders&) {},
     [](const Folders& f) { write_file(f.in("new.txt"), "hello"); },
     [](const Folders& f) {
       return Entries{{f.in("new.txt"), Change::created(f.in("new.txt"))}};
     }},
    {"Modify", [](const Folders& f) { write_file(f.in("doc.txt"), "v1"); },
     [](const Folders& f) { write_file(f.in("doc.txt"), "version two"); },
     [](const Folders& f) {
       return Entries{{f.in("doc.txt"), Change::modified(f.in("doc.txt"))}};
     }},
    {"RenameWithin", [](const Folders& f) { write_file(f.in("a.txt"), "a"); },
     [](const Folders& f) { fs::rename(f.in("a.txt"), f.in("b.txt")); },
     [](const Folders& f) {
       return Entries{{f.in("b.txt"), Change::renamed(f.in("a.txt"), f.in("b.txt"))}};
     }},
    {"MoveIn", [](const Folders& f) { write_file(f.outside / "in.txt", "from outside"); },
     [](const Folders& f) { fs::rename(f.outside / "in.txt", f.in("in.txt")); },
     [](const Folders& f) {
       return Entries{{f.in("in.txt"), Change::created(f.in("in.txt"))}};
     }},
    {"MoveOut", [](const Folders& f) { write_file(f.in("out.txt"), "leaving"); },
     [](const Folders& f) { fs::rename(f.in("out.txt"), f.outside / "out.txt"); },
     // The lone old name waits out the pairing window, then counts as removed.
     [](const Folders& f) {
       return Entries{{f.in("out.txt"), Change::removed(f.in("out.txt"))}};
     }},
    {"Delete", [](const Folders& f) { write_file(f.in("gone.txt"), "x"); },
     [](const Folders& f) { fs::remove(f.in("gone.txt")); },
     [](const Folders& f) {
       return Entries{{f.in("gone.txt"), Change::removed(f.in("gone.txt"))}};
     }},
    {"NestedFoldersThenAFileAtOnce", [](const Folders&) {},
     [](const Folders& f) {
       fs::create_directories(f.in("a/b/c"));
       write_file(f.in("a/b/c/f"), "deep");
     },
     [](const Folders& f) {
       return Entries{{f.in("a"), Change::created(f.in("a"))},
                      {f.in("a/b"), Change::created(f.in("a/b"))},
                      {f.in("a/b/c"), Change::created(f.in("a/b/c"))},
                      {f.in("a/b/c/f"), Change::created(f.in("a/b/c/f"))}};
     }},
    {"FolderRenamedThenAFileInsideModified",
     [](const Folders& f) { write_file(f.in("d/f.txt"), "v1"); },
     [](const Folders& f) {
       fs::rename(f.in("d"), f.in("e"));
       write_file(f.in("e/f.txt"), "version two");
     },
     [](const Folders& f) {
       return Entries{{f.in("e"), Change::renamed(f.in("d"), f.in("e"))},
                      {f.in("e/f.txt"), Change::modified(f.in("e/f.txt"))}};
     },
     "Wine names changes in a renamed folder by the folder's old name"},
    {"IgnoredNamesAreDropped", [](const Folders&) {},
     [](const Folders& f) {
       write_file(f.in("draft.TMP"), "x");
       write_file(f.in(".hidden"), "x");
       write_file(f.in("node_modules/m.js"), "x");
       write_file(f.in(".cache/c.bin"), "x");
       write_file(f.in("marker.txt"), "last");
     },
     [](const Folders& f) {
       return Entries{{f.in("marker.txt"), Change::created(f.in("marker.txt"))}};
     }},
};

class NotifierIntakeTest : public ::testing::TestWithParam<Story> {
 protected:
  void SetUp() override {
    folders_ = Folders{tmp_ / "R", tmp_ / "O"};
    fs::create_directories(folders_.root);
    fs::create_directories(folders_.outside);
    GetParam().prepare(folders_);

    state_ = make_worker_state(EngineOptions{}, default_ignore_policy(), {folders_.root}, nullptr);
    EventQueue queue = make_event_queue();
    receiver_ = std::move(queue.receiver);
    auto notifier = platform::make_notifier(
        [sender = std::move(queue.sender), this](Result<platform::WatchEvent> result) {
          handle_watch_event(sender, rescan_requested_, std::move(result));
        });
    ASSERT_TRUE(notifier) << notifier.error().chain();
    notifier_ = std::move(*notifier);
    auto watched = notifier_->watch(folders_.root);
    ASSERT_TRUE(watched) << watched.error().chain();
#ifdef _WIN32
    platform::testing::list_folders_for_wine(folders_.root);
#endif
  }

  // Takes one message (waiting briefly) and ingests it, then expires lone old
  // names as every processing pass of the worker does.
  void step() {
    Received received = receiver_.receive(20ms);
    const EngineInstant now = clock_.now();
    if (received.status == ReceiveStatus::kMessage) {
      if (auto* event = std::get_if<platform::WatchEvent>(&*received.message)) {
        ingest_watch_event(state_, *event, now);
        if (event->need_rescan) rescan_requested_ = true;
      } else if (auto* error = std::get_if<WatcherError>(&*received.message)) {
        watcher_errors_.push_back(error->error.chain());
      }
    }
    for (auto& change : take_settled_changes(state_.pending_renames, now, false)) {
      admit_change(state_, std::move(change), now);
    }
  }

  // Feeds intake until the work map holds the expected changes or the deadline
  // passes, then a little longer; returns what the map holds.
  Entries intake_until(const Entries& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline &&
           testing_support::entries_of(state_.work_map) != expected) {
      step();
    }
    const auto afterglow_end = std::chrono::steady_clock::now() + kAfterglow;
    while (std::chrono::steady_clock::now() < afterglow_end) step();
    return testing_support::entries_of(state_.work_map);
  }

  // Declared first, removed last: the notifier stops before its folder goes.
  TempFolder tmp_;
  Folders folders_;
  WorkerClock clock_;
  WorkerState state_;
  std::atomic<bool> rescan_requested_{false};
  std::vector<std::string> watcher_errors_;
  EventReceiver receiver_;
  std::unique_ptr<platform::Notifier> notifier_;
};

TEST_P(NotifierIntakeTest, GivesTheExpectedChanges) {
  const Story& story = GetParam();
#ifdef _WIN32
  if (story.beyond_wine && platform::testing::running_under_wine()) {
    GTEST_SKIP() << story.beyond_wine;
  }
#endif
  story.act(folders_);
  const Entries expected = story.expected(folders_);
  EXPECT_EQ(intake_until(expected), expected);
  EXPECT_THAT(watcher_errors_, ::testing::IsEmpty());
  EXPECT_FALSE(rescan_requested_.load());
  EXPECT_TRUE(state_.pending_renames.empty());
}

INSTANTIATE_TEST_SUITE_P(Stories, NotifierIntakeTest, ::testing::ValuesIn(kStories),
                         [](const ::testing::TestParamInfo<Story>& story) {
                           return std::string(story.param.name);
                         });

}  // namespace
}  // namespace tidewell::engine
