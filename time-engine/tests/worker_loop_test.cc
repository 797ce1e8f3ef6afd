// The worker loop's fixed rules and its shutdown steps, called directly.
#include "worker_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "engine_state_support.h"
#include "event_intake.h"
#include "pending_renames.h"
#include "store_support.h"
#include "tidewell/storage/capture.h"
#include "work_map_entries.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using platform::WatchEvent;
using platform::WatchEventKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::Entries;
using testing_support::entries_of;
using testing_support::history_of;
using testing_support::live_paths;
using testing_support::StoreFolders;
using testing_support::worker_state_for;
using testing_support::write_file;

// The gate is a pure function of the last start and the current time, so no sleeping is needed.
// The boundary is inclusive: from 0ms, 2s - 1ns is closed and 2s is open. A start at 10s with a
// reading of 5s gives a negative gap, which has to count as closed.
TEST(RescanGateTest, OpensTwoSecondsAfterTheLastRescanBegan) {
  const struct {
    std::optional<EngineInstant> last;
    EngineInstant now;
    bool open;
  } cases[] = {
      {std::nullopt, 0ms, true},  // none has run yet: at once
      {0ms, 1999ms, false},      {0ms, 2s - 1ns, false}, {0ms, 2s, true}, {10s, 11500ms, false},
      {10s, 12s, true},          {10s, 5s, false},  // a clock read before the last rescan: too
                                                    // early
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.count());
    EXPECT_EQ(rescan_gate_open(c.last, c.now), c.open);
  }
}

// The rows fix 50ms per look plus 100ms of slack: 750ms + 2 * 50ms + 100ms = 950ms. Zero looks is
// charged as one, giving 900ms. 4800ms + 200ms lands exactly on the cap, and the row with the
// largest nanosecond count requires that the sum not overflow before the cap applies.
TEST(ShutdownFlushBudgetTest, QuietPeriodPlusLooksPlusSlackCappedAtFiveSeconds) {
  const struct {
    std::chrono::nanoseconds quiet;
    uint8_t looks;
    std::chrono::nanoseconds budget;
  } cases[] = {
      {750ms, 2, 950ms}, {750ms, 1, 900ms}, {750ms, 0, 900ms},  // still one poll
      {10s, 2, 5s},      {4800ms, 2, 5s},   {std::chrono::nanoseconds::max(), 255, 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quiet.count());
    EXPECT_EQ(shutdown_flush_budget(c.quiet, c.looks), c.budget);
  }
}

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = worker_state_for(folders_); }
  fs::path in(const fs::path& rest) const { return folders_.root / rest; }

  // Declared before state_, so it is destroyed after the state that was built from it.
  StoreFolders folders_;
  WorkerState state_;
  EngineStatus status_;
  // Starts true so that a test can call the recovery scan directly and have it run.
  std::atomic<bool> rescan_requested_{true};
};

TEST_F(ShutdownTest, TheLastRescanRunsOnlyWhenRequestedAndNotPaused) {
  write_file(in("a.txt"), "a");
  const struct {
    bool paused;
    bool requested;
    bool runs;
    bool requested_after;
  } cases[] = {
      {false, true, true, false},
      {false, false, false, false},
      {true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.paused << c.requested);
    // A fresh state for each row keeps the change queued by the first row out of the rows that
    // expect an empty work map.
    state_ = worker_state_for(folders_);
    set_engine_paused(*state_.control, c.paused);
    rescan_requested_ = c.requested;
    // Set again each time because a scan that succeeds clears this slot; a skipped scan must leave
    // the text alone.
    status_.set(StatusSlot::kWatcher, "old trouble");
    shutdown_recovery_scan(state_, {folders_.root}, state_.ignore_policy, rescan_requested_, 1s,
                           status_);
    EXPECT_EQ(state_.work_map.size(), c.runs ? 1u : 0u);
    // A scan that runs consumes the request, while a paused engine leaves it pending.
    EXPECT_EQ(rescan_requested_.load(), c.requested_after);
    EXPECT_EQ(status_.get(StatusSlot::kWatcher),
              c.runs ? std::nullopt : std::optional<std::string>("old trouble"));
  }
}

TEST_F(ShutdownTest, ADegradedLastRescanSaysSo) {
  // Never created, so the scan fails on its root and queues nothing.
  const fs::path missing = folders_.tmp / "missing";
  shutdown_recovery_scan(state_, {missing}, state_.ignore_policy, rescan_requested_, 1s, status_);
  EXPECT_EQ(status_.get(StatusSlot::kWatcher),
            "shutdown recovery scan degraded after queueing 0 changes: scan " + missing.string() +
                ": " + testing_support::not_found_text());
}

TEST_F(ShutdownTest, TheFlushTakesWhatIsQueuedAndRecordsIt) {
  write_file(in("new.txt"), "new");
  write_file(in("gone.txt"), "gone");
  // The store needs a version of this file before it vanishes, so that the flush has a history to
  // mark as deleted.
  ASSERT_TRUE(storage::capture_version(*folders_.store, in("gone.txt")));
  fs::remove(in("gone.txt"));

  EventQueue queue = make_event_queue();
  WatchEvent created;
  created.kind = WatchEventKind::kCreated;
  created.paths = {in("new.txt")};
  WatchEvent moved_out;  // an old name whose new name never comes
  moved_out.kind = WatchEventKind::kRenameFrom;
  moved_out.paths = {in("gone.txt")};
  ASSERT_EQ(queue.sender.offer(created), OfferResult::kAccepted);
  // The stop sits mid-queue on purpose: the drain has to carry on past it, or the rename behind it
  // would be lost.
  ASSERT_EQ(queue.sender.offer(StopMessage{}), OfferResult::kAccepted);
  ASSERT_EQ(queue.sender.offer(WatcherError{Error::message("ignored now")}),
            OfferResult::kAccepted);
  ASSERT_EQ(queue.sender.offer(moved_out), OfferResult::kAccepted);

  const WorkerClock clock;
  drain_and_flush_on_shutdown(state_, queue.receiver, clock);
  EXPECT_EQ(queue.receiver.size(), 0u);
  // With no new name to pair with, the old name is settled as a removal instead of waiting longer.
  EXPECT_TRUE(state_.pending_renames.empty());
  EXPECT_THAT(entries_of(state_.work_map), IsEmpty());
  EXPECT_THAT(live_paths(*folders_.store), ElementsAre(in("new.txt")));
  EXPECT_TRUE(history_of(*folders_.store, in("gone.txt")).front().is_deleted);
}

TEST_F(ShutdownTest, APausedFlushOnlyTakesTheQueueIn) {
  write_file(in("new.txt"), "new");
  set_engine_paused(*state_.control, true);
  // This half of a rename is already waiting before the drain starts, so it does not come from the
  // queue.
  add_rename_from(state_.pending_renames, in("old.txt"), 7, 0ms);
  EventQueue queue = make_event_queue();
  WatchEvent created;
  created.kind = WatchEventKind::kCreated;
  created.paths = {in("new.txt")};
  ASSERT_EQ(queue.sender.offer(created), OfferResult::kAccepted);

  drain_and_flush_on_shutdown(state_, queue.receiver, WorkerClock());
  // Pausing stops the recording, not the intake: the queued creation and the unpaired rename both
  // become work map entries and stay there.
  EXPECT_EQ(entries_of(state_.work_map),
            (Entries{{in("new.txt"), Change::created(in("new.txt"))},
                     {in("old.txt"), Change::removed(in("old.txt"))}}));
  // new.txt exists on disk, yet nothing was captured while paused.
  EXPECT_THAT(live_paths(*folders_.store), IsEmpty());
}

}  // namespace
}  // namespace tidewell::engine
