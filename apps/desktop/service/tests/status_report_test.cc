// The status report over a real store and real folders, with the volume
// figures injected: the JSON the page receives, byte for byte, and how each
// request maintains the unavailable folders.
#include "tidewell/service/status_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "json_document.h"
#include "record_json.h"
#include "service_support.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/service/engine_control.h"
#include "tidewell/service/file_lists.h"
#include "tidewell/storage/capture.h"

namespace tidewell::service {
namespace {

using testing_support::kGiB;
using testing_support::ServiceFolders;

// A 1 TiB disk with 300 GiB free.
ServiceEnvironment terabyte_disk() {
  ServiceEnvironment environment;
  // The path is ignored, so the expected figures do not depend on the machine's own disk.
  environment.volume_query = [](const fs::path&) -> Result<platform::VolumeSpace> {
    return platform::VolumeSpace{300 * kGiB, 300 * kGiB, 1024 * kGiB, 4096};
  };
  return environment;
}

// Gives each test its own folders and one path, missing_, that the fixture never creates. folders_
// must stay declared first, because missing_ is built from it.
class StatusReportTest : public ::testing::Test {
 protected:
  // Yields an empty string when the report fails, so the caller's comparison fails too instead of
  // reading a report that is not there.
  std::string status_text(AppState& state) {
    Result<StatusReport> report = tidewell_status(state);
    EXPECT_TRUE(report) << report.error().chain();
    return report ? json_text(status_report_json(*report)) : std::string();
  }

  ServiceFolders folders_;
  fs::path missing_ = folders_.tmp / "missing";
};

// missing_ is expected in both lists: being unavailable does not take a folder out of
// watched_roots. With no start error set, the settings warning alone becomes watcher_error.
TEST_F(StatusReportTest, TheRecordIsSentWithItsKeysInOrderAndNoQuotaAsTheLargestNumber) {
  AppSettings settings = folders_.protecting({folders_.root, missing_});
  settings.storage_policy = StoragePolicy::unbounded();
  auto state = folders_.state(settings, terabyte_disk());
  state->settings.set_warning(std::string("settings were reset"));

  // The expected text puts its own quotes around these, so they must be the escaped contents of a
  // JSON string without quotes.
  const std::string root = testing_support::json_text_of(folders_.root);
  const std::string missing = testing_support::json_text_of(missing_);
  // 300 GiB is 322122547200 bytes and 1024 GiB is 1099511627776; the reserve is a tenth of that
  // total, 109951162777.6, cut to a whole number. Unbounded shows as 2^64 - 1, while the
  // recommendation stays 25 GiB.
  EXPECT_EQ(status_text(*state),
            "{\"free_bytes\":322122547200,\"total_bytes\":1099511627776,"
            "\"effective_quota_bytes\":18446744073709551615,"
            "\"recommended_quota_bytes\":26843545600,\"safety_reserve_bytes\":109951162777,"
            "\"storage_used_bytes\":0,\"watched_roots\":[\"" +
                root + "\",\"" + missing + "\"],\"unavailable_watch_roots\":[\"" + missing +
                "\"],\"watcher_error\":\"settings were reset\",\"engine_running\":false,"
                "\"onboarding_complete\":true,\"scan\":{\"running\":false,\"outcome\":\"idle\","
                "\"discovered_files\":0,\"processed_files\":0,\"snapshot_files\":0,"
                "\"skipped_files\":0,\"failed_files\":0,\"processed_bytes\":0,"
                "\"current_path\":null,\"last_error\":null,\"completed_at\":null}}");
}

// Holds a capture at its first object write until released: the capture is
// then in the middle of its file, with whatever it holds held.
class CaptureGate {
 public:
  CaptureGate() {
    // The hook holds the gate's state itself: a failed check ends the test while
    // the capture may still be waking inside the hook.
    platform::set_file_op_hook([state = state_](platform::FileOp op, const fs::path&) {
      // Returning 0 lets the operation go ahead, so only the exclusive creation of a file is held.
      if (op != platform::FileOp::kCreateExclusive) return 0;
      std::unique_lock hold(state->mutex);
      state->reached = true;
      state->changed.notify_all();
      // Waiting gives up the mutex, which wait_reached and release need. released stays true once
      // set, so later creations pass straight through.
      state->changed.wait(hold, [&] { return state->released; });
      return 0;
    });
  }
  // A capture still blocked in the hook is let go first; clearing the hook then keeps it away from
  // the file operations of later tests.
  ~CaptureGate() {
    release();
    platform::set_file_op_hook(nullptr);
  }
  // False means no creation came within 30 seconds. The flag is checked before sleeping, so an
  // arrival before this call is not missed.
  bool wait_reached() {
    std::unique_lock hold(state_->mutex);
    return state_->changed.wait_for(hold, std::chrono::seconds(30),
                                    [this] { return state_->reached; });
  }
  void release() {
    std::lock_guard hold(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  // Both flags are guarded by mutex and only go from false to true, so a gate cannot be closed
  // again.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(StatusReportTest, StatusAndHistoryAnswerWhileACaptureIsHeldMidFile) {
  const fs::path old_file = folders_.root / "old.txt";
  std::ofstream(old_file) << "captured before";
  ASSERT_TRUE(storage::capture_version(*folders_.store, old_file));
  auto state = folders_.state(folders_.protecting(), terabyte_disk());
  const uint64_t used_before = tidewell_status(*state)->storage_used_bytes;

  const fs::path large = folders_.root / "large.bin";
  {
    std::ofstream out(large, std::ios::binary);
    // Fills 4 MiB with varied bytes: the product wraps at 32 bits and bits 13 to 20 of it are
    // kept, so i = 1 gives 0xBB.
    for (uint32_t i = 0; i < (4u << 20); ++i) out.put(static_cast<char>((i * 2654435761u) >> 13));
  }
  // Lives outside the block because its result can only come once the gate is gone; calling get()
  // inside would wait on a capture that is still held.
  std::future<bool> capture;
  {
    // Declared before the gate, so that a failed check releases the capture
    // before anything waits for these.
    std::future<Result<StatusReport>> status;
    std::future<Result<std::vector<VersionRow>>> history;
    CaptureGate gate;
    capture = std::async(std::launch::async, [&] {
      auto captured = storage::capture_version(*folders_.store, large);
      return captured && captured->has_value();
    });
    ASSERT_TRUE(gate.wait_reached()) << "the capture never wrote an object";
    status = std::async(std::launch::async, [&] { return tidewell_status(*state); });
    history =
        std::async(std::launch::async, [&] { return version_history(*state, old_file.string()); });
    // The bounded wait turns a request stuck behind the capture into a failed check, where get()
    // alone would hang.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "status waited for the capture";
    ASSERT_EQ(history.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "history waited for the capture";
    auto report = status.get();
    ASSERT_TRUE(report) << report.error().chain();
    // The object being written is not counted yet; the figure rises only after the gate opens.
    EXPECT_EQ(report->storage_used_bytes, used_before);
    auto rows = history.get();
    ASSERT_TRUE(rows) << rows.error().chain();
    EXPECT_EQ(rows->size(), 1u);
  }
  EXPECT_TRUE(capture.get());
  EXPECT_GT(tidewell_status(*state)->storage_used_bytes, used_before);
}

// A fixed quota is taken as given: 2048 GiB stands although the disk has 1024 GiB, and 0 stays 0
// instead of falling back to the recommendation. The recommendation is 25 GiB under each policy.
TEST_F(StatusReportTest, QuotaFiguresFollowThePolicy) {
  struct Case {
    StoragePolicy policy;
    uint64_t effective;
  };
  for (const Case& c :
       {Case{StoragePolicy::automatic(), 25 * kGiB},
        Case{StoragePolicy::fixed(2048 * kGiB), 2048 * kGiB}, Case{StoragePolicy::fixed(0), 0}}) {
    AppSettings settings = folders_.protecting();
    settings.storage_policy = c.policy;
    auto state = folders_.state(settings, terabyte_disk());
    Result<StatusReport> report = tidewell_status(*state);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->effective_quota_bytes, c.effective);
    EXPECT_EQ(report->recommended_quota_bytes, 25 * kGiB);
  }
}

// The root exists, yet without an engine the start error marks it unavailable. Both messages are
// reported, the start error first, joined by a semicolon and a space.
TEST_F(StatusReportTest, WithAStartErrorAndNoEngineEveryFolderIsUnavailable) {
  auto state = folders_.state(folders_.protecting(), terabyte_disk());
  state->protection.set_watcher_start_error(std::string("Time Engine watcher start failed: x"));
  state->settings.set_warning(std::string("warning"));
  Result<StatusReport> report = tidewell_status(*state);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->unavailable_watch_roots, std::vector<std::string>{folders_.root.string()});
  EXPECT_EQ(report->watcher_error, "Time Engine watcher start failed: x; warning");
  EXPECT_FALSE(report->engine_running);
}

// A paused engine is still present, so its own account of missing_ is reported in place of the
// stored start error, and the root, in contrast to the test above, stays available.
TEST_F(StatusReportTest, APausedEngineIsNotRunningAndStillShowsItsDegradation) {
  AppSettings settings = folders_.protecting({folders_.root, missing_});
  settings.protection_paused = true;
  auto state = folders_.state(settings, terabyte_disk());
  auto started = start_engine_with_settings(state->store, settings, state->data_root, true,
                                            state->environment);
  ASSERT_TRUE(started);
  state->protection.replace_engine(std::move(*started));
  state->protection.set_watcher_start_error(std::string("an older start error"));

  Result<StatusReport> report = tidewell_status(*state);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->engine_running);
  EXPECT_EQ(report->watcher_error,
            "watch root unavailable/degraded at startup: " + missing_.string());
  EXPECT_EQ(report->unavailable_watch_roots, std::vector<std::string>{missing_.string()});
}

// A request updates the stored set rather than building it anew: back is recorded while absent and
// stays after it is created, while missing_, put in by hand and not protected, is removed.
TEST_F(StatusReportTest, TheSetDropsFoldersNoLongerProtectedAndKeepsOnesReadableAgain) {
  const fs::path back = folders_.tmp / "back";
  auto state = folders_.state(folders_.protecting({folders_.root, back}), terabyte_disk());
  ASSERT_TRUE(tidewell_status(*state));
  EXPECT_EQ(state->protection.unavailable_roots(), std::set<fs::path>{back});

  fs::create_directories(back);
  state->protection.with_engine_and_unavailable(
      [&](const EngineSlot&, std::set<fs::path>& set) { set.insert(missing_); });
  Result<StatusReport> report = tidewell_status(*state);
  ASSERT_TRUE(report);
  EXPECT_EQ(state->protection.unavailable_roots(), std::set<fs::path>{back});
  EXPECT_EQ(report->unavailable_watch_roots, std::vector<std::string>{back.string()});
}

TEST_F(StatusReportTest, AVolumeThatCannotBeQueriedFailsWithTheSystemsTextAlone) {
  ServiceEnvironment environment;
  environment.volume_query = [](const fs::path&) -> Result<platform::VolumeSpace> {
    return fail(Error::io(ENOENT));
  };
  auto state = folders_.state(folders_.protecting({missing_}), environment);
  Result<StatusReport> report = tidewell_status(*state);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().outermost(), "No such file or directory (os error 2)");
  // A request that succeeds would have recorded missing_; the empty set shows that a failed volume
  // query leaves the set untouched.
  EXPECT_TRUE(state->protection.unavailable_roots().empty());
}

TEST_F(StatusReportTest, NoFoldersGiveEmptyLists) {
  auto state = folders_.state(AppSettings{}, terabyte_disk());
  Result<StatusReport> report = tidewell_status(*state);
  ASSERT_TRUE(report);
  const std::string text = json_text(status_report_json(*report));
  EXPECT_NE(text.find("\"watched_roots\":[],\"unavailable_watch_roots\":[],\"watcher_error\":null"),
            std::string::npos);
}

}  // namespace
}  // namespace tidewell::service
