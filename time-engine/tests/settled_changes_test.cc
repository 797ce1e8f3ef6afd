// Processing passes over a real store and a real root, driven with explicit
// instants: nothing here waits for the clock.
#include "settled_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine_state_support.h"
#include "event_intake.h"
#include "recovery_rescan.h"
#include "retry_policy.h"
#include "root_availability.h"
#include "store_support.h"
#include "tidewell/storage/capture.h"
#include "unreadable_file.h"
#include "work_map_entries.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::Entries;
using testing_support::entries_of;
using testing_support::history_of;
using testing_support::live_paths;
using testing_support::StoreFolders;
using testing_support::UnreadableFile;
using testing_support::worker_state_for;
using testing_support::write_file;

constexpr EngineInstant kLook = 100ms;  // between two looks of the settle test

class SettledChangesTest : public ::testing::Test {
 public:
  void SetUp() override { state_ = worker_state_for(folders_, options_); }

  fs::path in(const fs::path& rest) const { return folders_.in(rest); }
  void track(const fs::path& path, const std::string& content) { folders_.track(path, content); }
  // A file outside every root.
  fs::path tmp_file() const { return folders_.tmp / "outside.txt"; }

  // Two looks after the quiet period of an item stamped at `stamp`: the second
  // pass applies it. Returns that pass's result.
  Status settle_and_apply(EngineInstant stamp) {
    Status first = process_settled_changes(state_, stamp + state_.quiet_period);
    EXPECT_TRUE(first) << first.error().chain();
    last_pass_ = stamp + state_.quiet_period + kLook;
    return process_settled_changes(state_, last_pass_);
  }

  // Passes every 100 ms from `from` until the work map is empty (at most a
  // minute of engine time); every pass must succeed.
  void run_until_empty(EngineInstant from) {
    for (EngineInstant now = from; now < from + 60s && !state_.work_map.empty(); now += kLook) {
      Status pass = process_settled_changes(state_, now);
      ASSERT_TRUE(pass) << pass.error().chain();
    }
    EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
  }

  bool newest_is_marker(const fs::path& path) { return folders_.newest_is_marker(path); }

  StoreFolders folders_;
  EngineOptions options_;
  WorkerState state_;
  EngineInstant last_pass_{};
};

TEST_F(SettledChangesTest, ACreatedFileIsCapturedOnTheSecondLookAfterTheQuietPeriod) {
  write_file(in("a.txt"), "hello");
  admit_change(state_, Change::created(in("a.txt")), 0ms);

  ASSERT_TRUE(process_settled_changes(state_, 749ms));  // still quiet
  ASSERT_TRUE(process_settled_changes(state_, 750ms));  // first look
  EXPECT_THAT(history_of(*folders_.store, in("a.txt")), IsEmpty());
  ASSERT_TRUE(process_settled_changes(state_, 850ms));  // second look: captured
  EXPECT_EQ(history_of(*folders_.store, in("a.txt")).size(), 1u);
  EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
}

// What the store holds after one change of each kind has settled.
struct Outcome {
  const char* name;
  // Files on disk and in the store before the change.
  std::function<void(SettledChangesTest&)> prepare;
  std::function<void(SettledChangesTest&)> act;
  std::function<std::vector<Change>(const SettledChangesTest&)> changes;
  std::vector<fs::path> live;     // relative to the root, in byte order
  std::vector<fs::path> deleted;  // whose newest version is a deletion marker
};

class SettledOutcomeTest : public SettledChangesTest,
                           public ::testing::WithParamInterface<Outcome> {};

void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

const Outcome kOutcomes[] = {
    {"AFolderCreatedIsNoFile",
     [](auto&) {},
     [](auto& t) { fs::create_directory(t.in("d")); },
     [](const auto& t) { return std::vector{Change::created(t.in("d"))}; },
     {},
     {}},
    {"CreatedThenRemovedBeforeSettling",
     [](auto&) {},
     [](auto&) {},
     [](const auto& t) {
       return std::vector{Change::created(t.in("x.txt")), Change::removed(t.in("x.txt"))};
     },
     {},
     {}},
    {"ATrackedFileDeleted",
     [](auto& t) { t.track(t.in("a.txt"), "a"); },
     [](auto& t) { fs::remove(t.in("a.txt")); },
     [](const auto& t) { return std::vector{Change::removed(t.in("a.txt"))}; },
     {},
     {"a.txt"}},
    {"ARemovedFileThatIsBackIsCaptured",
     [](auto& t) { t.track(t.in("a.txt"), "a"); },
     [](auto& t) { write_file(t.in("a.txt"), "a again"); },
     [](const auto& t) { return std::vector{Change::removed(t.in("a.txt"))}; },
     {"a.txt"},
     {}},
    {"ARenameMovesTheHistory",
     [](auto& t) { t.track(t.in("a.txt"), "a"); },
     [](auto& t) { fs::rename(t.in("a.txt"), t.in("b.txt")); },
     [](const auto& t) { return std::vector{Change::renamed(t.in("a.txt"), t.in("b.txt"))}; },
     {"b.txt"},
     {}},
    {"ARenameToAnIgnoredNameRemovesTheOldName",
     [](auto& t) { t.track(t.in("a.txt"), "a"); },
     [](auto& t) { fs::rename(t.in("a.txt"), t.in("a.tmp")); },
     [](const auto& t) { return std::vector{Change::renamed(t.in("a.txt"), t.in("a.tmp"))}; },
     {},
     {"a.txt"}},
    {"ARenameWhoseNewNameIsGoneRemovesTheOldName",
     [](auto& t) { t.track(t.in("a.txt"), "a"); },
     [](auto& t) { fs::remove(t.in("a.txt")); },
     [](const auto& t) { return std::vector{Change::renamed(t.in("a.txt"), t.in("b.txt"))}; },
     {},
     {"a.txt"}},
    {"ARenamedFolderMarksTheOldNameOnly",
     [](auto&) {},
     [](auto& t) { fs::create_directory(t.in("e")); },
     [](const auto& t) { return std::vector{Change::renamed(t.in("d"), t.in("e"))}; },
     {},
     {}},
    {"AFolderRenameMovesTheHistoriesInside",
     [](auto& t) {
       t.track(t.in("d/f"), "f");
       t.track(t.in("d/sub/g"), "g");
       t.track(t.in("dd/h"), "h");
     },
     [](auto& t) { fs::rename(t.in("d"), t.in("e")); },
     [](const auto& t) { return std::vector{Change::renamed(t.in("d"), t.in("e"))}; },
     {"dd/h", "e/f", "e/sub/g"},
     {}},
    {"AFolderRenameCapturesWhatWasNotCapturedYet",
     [](auto& t) { t.track(t.in("d/f"), "f"); },
     [](auto& t) {
       write_file(t.in("d/new"), "new");
       fs::rename(t.in("d"), t.in("e"));
     },
     [](const auto& t) {
       return std::vector{Change::created(t.in("d/new")), Change::renamed(t.in("d"), t.in("e"))};
     },
     {"e/f", "e/new"},
     {}},
    {"AChangeInARenamedFolderWaitsForTheMove",
     [](auto& t) { t.track(t.in("d/f"), "f"); },
     [](auto& t) {
       fs::rename(t.in("d"), t.in("e"));
       write_file(t.in("e/f"), "f changed");
     },
     [](const auto& t) {
       return std::vector{Change::renamed(t.in("d"), t.in("e")), Change::modified(t.in("e/f"))};
     },
     {"e/f"},
     {}},
    {"AFileDeletedFromAFolderAsItMovedEndsAtTheNewPlace",
     [](auto& t) {
       t.track(t.in("d/f"), "f");
       t.track(t.in("d/gone"), "gone");
     },
     [](auto& t) {
       fs::remove(t.in("d/gone"));
       fs::rename(t.in("d"), t.in("e"));
     },
     [](const auto& t) { return std::vector{Change::renamed(t.in("d"), t.in("e"))}; },
     {"e/f"},
     {"e/gone"}},
    {"ADeletedFolderMarksTheFilesItHeld",
     [](auto& t) {
       t.track(t.in("d/f"), "f");
       t.track(t.in("d/sub/g"), "g");
     },
     [](auto& t) { fs::remove_all(t.in("d")); },
     [](const auto& t) { return std::vector{Change::removed(t.in("d"))}; },
     {},
     {"d/f", "d/sub/g"}},
    {"AFolderMovedUnderAnIgnoredNameMarksTheFilesItHeld",
     [](auto& t) { t.track(t.in("d/f"), "f"); },
     [](auto& t) { fs::rename(t.in("d"), t.in("node_modules")); },
     [](const auto& t) { return std::vector{Change::renamed(t.in("d"), t.in("node_modules"))}; },
     {},
     {"d/f"}},
#ifndef _WIN32
    // A pipe and a link made by the test are Linux's own.
    {"AFifoIsNeverOpened",
     [](auto&) {},
     [](auto& t) { ASSERT_EQ(::mkfifo(t.in("pipe").c_str(), 0600), 0); },
     [](const auto& t) { return std::vector{Change::modified(t.in("pipe"))}; },
     {},
     {}},
    {"ALinkIsNeverFollowed",
     [](auto& t) { write_file(t.tmp_file(), "outside"); },
     [](auto& t) { fs::create_symlink(t.tmp_file(), t.in("link")); },
     [](const auto& t) { return std::vector{Change::created(t.in("link"))}; },
     {},
     {}},
#endif
};

TEST_P(SettledOutcomeTest, StoreMatchesTheDisk) {
  const Outcome& outcome = GetParam();
  outcome.prepare(*this);
  outcome.act(*this);
  for (Change& change : outcome.changes(*this)) admit_change(state_, std::move(change), 0ms);
  run_until_empty(0ms);

  std::vector<fs::path> expected_live;
  for (const auto& name : outcome.live) expected_live.push_back(in(name));
  EXPECT_EQ(live_paths(*folders_.store), expected_live);
  for (const auto& name : outcome.deleted) EXPECT_TRUE(newest_is_marker(in(name))) << name;
  EXPECT_THAT(state_.attempt_counters, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettledOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& outcome) {
                           return std::string(outcome.param.name);
                         });

TEST_F(SettledChangesTest, ARenameKeepsOneHistory) {
  track(in("a.txt"), "a");
  const auto before = history_of(*folders_.store, in("a.txt"));
  fs::rename(in("a.txt"), in("b.txt"));
  admit_change(state_, Change::renamed(in("a.txt"), in("b.txt")), 0ms);
  ASSERT_TRUE(settle_and_apply(0ms));

  const auto after = history_of(*folders_.store, in("b.txt"));
  ASSERT_EQ(after.size(), 1u);  // unchanged content: no new version
  EXPECT_EQ(after.front().logical_file_id, before.front().logical_file_id);
}

TEST_F(SettledChangesTest, ARenameOverATrackedFileRecordsItsNewContentThere) {
  // A safe save: the new content written under another name, then renamed over
  // the tracked file. The old name may have a history of its own or none.
  for (const bool old_name_tracked : {false, true}) {
    SCOPED_TRACE(old_name_tracked);
    StoreFolders folders;
    state_ = worker_state_for(folders, options_);
    const fs::path from = folders.in("doc.txt.new");
    const fs::path to = folders.in("doc.txt");
    folders.track(to, "saved before");
    if (old_name_tracked) folders.track(from, "written earlier");
    write_file(from, "saved now");
    fs::rename(from, to);
    admit_change(state_, Change::renamed(from, to), 0ms);

    Status pass = settle_and_apply(0ms);
    ASSERT_TRUE(pass) << pass.error().chain();
    const auto history = history_of(*folders.store, to);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_FALSE(history.front().is_deleted);
    EXPECT_EQ(history.front().file_size, std::string("saved now").size());
    EXPECT_THAT(live_paths(*folders.store), ElementsAre(to));
    EXPECT_EQ(folders.newest_is_marker(from), old_name_tracked);
    EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
    EXPECT_THAT(state_.attempt_counters, IsEmpty());
  }
}

TEST_F(SettledChangesTest, ARemovalUnderAnUnavailableRootWaitsForIt) {
  track(in("a.txt"), "a");
  const fs::path away = folders_.tmp / "away";
  fs::rename(folders_.root, away);  // an unplugged drive, as far as the engine can tell
  admit_change(state_, Change::removed(in("a.txt")), 0ms);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const EngineInstant stamp = state_.work_map.at(in("a.txt")).stamp;
    ASSERT_TRUE(process_settled_changes(state_, stamp + state_.quiet_period));
    // Requeued one second later, uncounted.
    EXPECT_EQ(state_.work_map.at(in("a.txt")).stamp, stamp + state_.quiet_period + 1s);
    EXPECT_THAT(state_.attempt_counters, IsEmpty());
  }
  EXPECT_FALSE(newest_is_marker(in("a.txt")));

  fs::rename(away, folders_.root);
  fs::remove(in("a.txt"));
  run_until_empty(state_.work_map.at(in("a.txt")).stamp);
  EXPECT_TRUE(newest_is_marker(in("a.txt")));
}

// A root that went away with its volume: told by the notifier, or found on
// another device than when the engine started (the folder's own volume was
// unmounted, leaving the folder it was mounted on). Whatever lies at the path
// now, nothing below the root is marked deleted until protection restarts, and
// the changes that would have marked it are dropped, not retried.
TEST_F(SettledChangesTest, NothingUnderARootGoneWithItsVolumeIsMarkedDeleted) {
  struct Case {
    const char* name;
    std::function<void(WorkerState&)> lose;
  };
  const Case cases[] = {
      {"the notifier saw its volume unmounted",
       [this](WorkerState& state) {
         EXPECT_THAT(mark_roots_unavailable(state, {folders_.root}), ElementsAre(folders_.root));
         EXPECT_THAT(mark_roots_unavailable(state, {folders_.root}), IsEmpty());
       }},
      {"it lies on another device now",
       [](WorkerState& state) {
         ASSERT_EQ(state.root_devices.size(), 1u);
         ASSERT_TRUE(state.root_devices[0]);
         state.root_devices[0] = *state.root_devices[0] + 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = worker_state_for(folders_, options_);
    track(in("a.txt"), "a");
    track(in("sub/b.txt"), "b");
    fs::remove_all(in("sub"));
    fs::remove(in("a.txt"));
    c.lose(state_);
    if (HasFatalFailure()) return;
    admit_change(state_, Change::removed(in("a.txt")), 0ms);
    admit_change(state_, Change::renamed(in("sub"), in("moved")), 0ms);
    run_until_empty(0ms);
    EXPECT_FALSE(newest_is_marker(in("a.txt")));
    EXPECT_FALSE(newest_is_marker(in("sub/b.txt")));
    EXPECT_THAT(state_.lost_roots->list(), ElementsAre(folders_.root));
    EXPECT_EQ(root_reach(state_, in("a.txt")), RootReach::kGone);
    // A rescan passes it over, and says why.
    auto rescan = recovery_rescan(state_, {folders_.root}, state_.ignore_policy, 10s);
    ASSERT_TRUE(rescan) << rescan.error().chain();
    EXPECT_THAT(rescan->errors,
                ElementsAre("scan " + folders_.root.string() +
                            ": the folder's volume went away (unmounted or unplugged)"));
    EXPECT_EQ(rescan->queued, 0u);
    EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
    write_file(in("a.txt"), "a");
    write_file(in("sub/b.txt"), "b");
  }
}

TEST_F(SettledChangesTest, APausedPassOnlyAdmitsLoneOldNames) {
  set_engine_paused(*state_.control, true);
  write_file(in("a.txt"), "a");
  admit_change(state_, Change::created(in("a.txt")), 0ms);
  add_rename_from(state_.pending_renames, in("old.txt"), std::nullopt, 0ms);

  ASSERT_TRUE(process_settled_changes(state_, 10s));
  EXPECT_EQ(entries_of(state_.work_map),
            (Entries{{in("a.txt"), Change::created(in("a.txt"))},
                     {in("old.txt"), Change::removed(in("old.txt"))}}));
  EXPECT_TRUE(state_.pending_renames.empty());
  EXPECT_THAT(live_paths(*folders_.store), IsEmpty());
}

TEST_F(SettledChangesTest, APauseBetweenTwoChangesPutsTheRestBackUncounted) {
  write_file(in("a.txt"), "a");
  write_file(in("b.txt"), "b");
  admit_change(state_, Change::created(in("a.txt")), 0ms);
  admit_change(state_, Change::created(in("b.txt")), 0ms);
  // The pause comes while a.txt is being captured.
  state_.capture_policy.read_volume_space = [this](const fs::path& path) {
    set_engine_paused(*state_.control, true);
    return testing_support::roomy_volume(path);
  };

  ASSERT_TRUE(settle_and_apply(0ms));
  EXPECT_THAT(live_paths(*folders_.store), ElementsAre(in("a.txt")));
  ASSERT_EQ(state_.work_map.size(), 1u);
  EXPECT_EQ(state_.work_map.at(in("b.txt")).stamp, last_pass_);
  EXPECT_THAT(state_.attempt_counters, IsEmpty());

  set_engine_paused(*state_.control, false);
  state_.capture_policy.read_volume_space = &testing_support::roomy_volume;
  run_until_empty(last_pass_);
  EXPECT_THAT(live_paths(*folders_.store), ElementsAre(in("a.txt"), in("b.txt")));
}

TEST_F(SettledChangesTest, AStopBetweenTwoChangesPutsTheRestBackUncounted) {
  // A deletion, then one capture: no run of captures is formed, so the pass
  // meets its stop check between the two.
  track(in("gone.txt"), "gone");
  fs::remove(in("gone.txt"));
  write_file(in("b.txt"), "b");
  admit_change(state_, Change::removed(in("gone.txt")), 0ms);
  admit_change(state_, Change::created(in("b.txt")), 0ms);
  // The stop comes once the deletion is recorded, before b.txt is begun.
  state_.stop_captures = [this] { return live_paths(*folders_.store).empty(); };

  ASSERT_TRUE(settle_and_apply(0ms));
  EXPECT_THAT(live_paths(*folders_.store), IsEmpty());
  ASSERT_EQ(state_.work_map.size(), 1u);
  EXPECT_EQ(state_.work_map.at(in("b.txt")).stamp, last_pass_);
  EXPECT_THAT(state_.attempt_counters, IsEmpty());
}

TEST_F(SettledChangesTest, TheFirstFailureEndsThePassAndPutsTheRestBack) {
  state_.capture_policy.quota_bytes = 5;
  write_file(in("a.txt"), "too large for the quota");
  write_file(in("b.txt"), "b");
  admit_change(state_, Change::created(in("a.txt")), 0ms);
  admit_change(state_, Change::created(in("b.txt")), 0ms);

  Status pass = settle_and_apply(0ms);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().chain(), "Time Engine snapshot estimate 23 exceeds quota 5");
  EXPECT_TRUE(is_non_retryable_capture_error(pass.error()));
  // a.txt is given up for good; b.txt waits unharmed for a later pass.
  EXPECT_EQ(entries_of(state_.work_map), (Entries{{in("b.txt"), Change::created(in("b.txt"))}}));
  EXPECT_EQ(state_.work_map.at(in("b.txt")).stamp, last_pass_);
  EXPECT_THAT(state_.attempt_counters, IsEmpty());
  EXPECT_FALSE(state_.give_up_rescan);

  run_until_empty(last_pass_);
  EXPECT_THAT(live_paths(*folders_.store), ElementsAre(in("b.txt")));
}

#ifndef _WIN32
// Another user swaps a folder of the root for a link to the owner's private
// folder in the instant after the engine looked at the file and before it
// opened it (staged from the policy's volume check, which runs in between):
// the capture does not follow the link, and nothing outside the root is read
// into the history, whatever the passes that follow do.
TEST_F(SettledChangesTest, AFolderSwappedForALinkNeverLeadsTheCaptureOutsideTheRoot) {
  const std::string private_key = "the owner's private key, outside the protected folder";
  write_file(in("sub/authorized_keys"), "inside");
  const fs::path outside = folders_.tmp / "ssh";
  write_file(outside / "authorized_keys", private_key);
  bool swapped = false;
  state_.capture_policy.read_volume_space = [&](const fs::path& path) {
    if (!swapped) {
      swapped = true;
      fs::rename(in("sub"), in("sub.old"));
      fs::create_directory_symlink(outside, in("sub"));
    }
    return testing_support::roomy_volume(path);
  };
  admit_change(state_, Change::created(in("sub/authorized_keys")), 0ms);

  Status pass = settle_and_apply(0ms);
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(pass);
  EXPECT_TRUE(pass.error().is_io(ELOOP)) << pass.error().chain();
  for (EngineInstant now = last_pass_ + kLook; now < 60s; now += kLook) {
    (void)process_settled_changes(state_, now);
  }
  for (const storage::VersionRecord& v : history_of(*folders_.store, in("sub/authorized_keys"))) {
    EXPECT_NE(v.file_size, private_key.size());
  }
  EXPECT_EQ(fs::file_size(outside / "authorized_keys"), private_key.size());
}

// A protected folder the user chose through a link is read through it; only
// below it is a link refused.
TEST_F(SettledChangesTest, ARootReachedThroughALinkIsCapturedBelowIt) {
  const fs::path linked_root = folders_.tmp / "linked-root";
  fs::create_directories(folders_.root);
  fs::create_directory_symlink(folders_.root, linked_root);
  IgnorePolicy policy = default_ignore_policy();
  WorkerState state = make_worker_state(options_, std::move(policy), {linked_root}, nullptr);
  state.capture_policy = state_.capture_policy;
  write_file(linked_root / "sub" / "a.txt", "through the chosen link");

  ASSERT_TRUE(capture_with_policy(state, linked_root / "sub" / "a.txt"));
  EXPECT_EQ(history_of(*folders_.store, linked_root / "sub" / "a.txt").size(), 1u);
}
#endif

TEST_F(SettledChangesTest, AnUnreadableFileIsRetriedOnTheScheduleThenGivenUpWithARescan) {
  write_file(in("locked.txt"), "secret");
  const UnreadableFile unreadable(in("locked.txt"));
  admit_change(state_, Change::modified(in("locked.txt")), 0ms);

  const std::chrono::nanoseconds expected_delays[] = {500ms, 1s, 2s, 4s, 8s, 16s};
  EngineInstant stamp = 0ms;
  for (size_t failure = 1; failure <= 6; ++failure) {
    SCOPED_TRACE(failure);
    Status pass = settle_and_apply(stamp);
    ASSERT_FALSE(pass);
    EXPECT_FALSE(is_non_retryable_capture_error(pass.error())) << pass.error().chain();
    EXPECT_EQ(state_.attempt_counters.at(in("locked.txt")), failure);
    EXPECT_FALSE(state_.give_up_rescan);
    ASSERT_EQ(state_.work_map.size(), 1u);
    stamp = state_.work_map.at(in("locked.txt")).stamp;
    EXPECT_EQ(stamp, last_pass_ + expected_delays[failure - 1]);
  }

  Status seventh = settle_and_apply(stamp);
  ASSERT_FALSE(seventh);
  EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
  EXPECT_THAT(state_.attempt_counters, IsEmpty());
  EXPECT_TRUE(state_.give_up_rescan);
  EXPECT_THAT(live_paths(*folders_.store), IsEmpty());

  // The mark belongs to one pass.
  ASSERT_TRUE(process_settled_changes(state_, last_pass_ + 1s));
  EXPECT_FALSE(state_.give_up_rescan);
}

TEST_F(SettledChangesTest, MaxAttemptsBoundsTheRetries) {
  const struct {
    uint8_t max_attempts;
    int failures;        // failures to run
    bool still_pending;  // after them
    uint8_t counter;     // the count then, when still pending
  } cases[] = {
      {0, 1, false, 0},
      {1, 1, true, 1},
      {1, 2, false, 0},
      // The counter stops at 255 and the change is retried for ever.
      {255, 300, true, 255},
  };
  write_file(in("locked.txt"), "secret");
  const UnreadableFile unreadable(in("locked.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.max_attempts));
    state_ = worker_state_for(folders_, options_);
    state_.max_attempts = c.max_attempts;
    state_.retry_max_delay = 1s;
    admit_change(state_, Change::modified(in("locked.txt")), 0ms);
    EngineInstant stamp = 0ms;
    for (int i = 0; i < c.failures; ++i) {
      ASSERT_FALSE(settle_and_apply(stamp));
      if (!state_.work_map.empty()) stamp = state_.work_map.begin()->second.stamp;
    }
    EXPECT_EQ(!state_.work_map.empty(), c.still_pending);
    if (c.still_pending) {
      EXPECT_EQ(state_.attempt_counters.at(in("locked.txt")), c.counter);
    }
    EXPECT_EQ(state_.give_up_rescan, !c.still_pending);
  }
}

TEST_F(SettledChangesTest, ANewChangeOfAFailingPathStartsItsRetriesAfresh) {
  write_file(in("locked.txt"), "secret");
  {
    const UnreadableFile unreadable(in("locked.txt"));
    admit_change(state_, Change::modified(in("locked.txt")), 0ms);
    ASSERT_FALSE(settle_and_apply(0ms));
    ASSERT_FALSE(settle_and_apply(state_.work_map.begin()->second.stamp));
    EXPECT_EQ(state_.attempt_counters.at(in("locked.txt")), 2);
  }
  admit_change(state_, Change::modified(in("locked.txt")), last_pass_);
  EXPECT_THAT(state_.attempt_counters, IsEmpty());
  ASSERT_TRUE(settle_and_apply(last_pass_));
  EXPECT_EQ(history_of(*folders_.store, in("locked.txt")).size(), 1u);
}

}  // namespace
}  // namespace tidewell::engine
