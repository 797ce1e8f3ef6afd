// Baseline scan runs over real folders and a real store: what a run collects,
// captures and counts, and how starts, cancels and pauses end and restart it.
#include "tidewell/service/baseline_scan.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service_support.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/service/engine_control.h"

namespace tidewell::service {
namespace {

using testing_support::eventually;
using testing_support::scan_ends;
using testing_support::scan_running;
using testing_support::ServiceFolders;
using testing_support::write_file;

// Runs the baseline scan for real and compares the status it leaves with the versions held in the
// store. Each test writes files, builds an AppState over them, starts a run and waits for its end
// before it reads the final ScanStatus. Starting and cancelling both need a ControlHold on the
// state's protection, so the small helpers take one for just that call. States built from the same
// folders share one store, which is why a later run can find what an earlier one captured. The
// tests at the end add pause and resume, which stop a run and start it again.
Status start(AppState& state) {
  const ControlHold control(state.protection);
  return start_initial_scan(state, control);
}

// Returns without waiting for the run to stop; callers follow it with scan_ends before they read
// the outcome.
void cancel(AppState& state) {
  const ControlHold control(state.protection);
  cancel_initial_scan(state, control);
}

// Enough files that a run takes a good part of a second (2 ms after each).
void write_many(const fs::path& folder, int count) {
  // The remainder spreads the files over seven folders, d0 to d6: file 37 becomes d2/f37.txt.
  // expect_every_file_once rebuilds the same paths, so the two must change together. Each file's
  // content holds its own number, so no two are alike.
  for (int i = 0; i < count; ++i) {
    write_file(folder / std::string("d").append(std::to_string(i % 7)) /
                   std::string("f").append(std::to_string(i)).append(".txt"),
               std::string("content ").append(std::to_string(i)));
  }
}

class BaselineScanTest : public ::testing::Test {
 protected:
  // Starts a run and waits for its end.
  ScanStatus scan_to_end(AppState& state) {
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // successful Status. The checks here are EXPECT because ASSERT returns without a value and
    // cannot be used in a method that returns one.
    Status started = start(state);
    EXPECT_TRUE(started) << started.error().chain();
    EXPECT_TRUE(scan_ends(state));
    return state.scan_status->get();
  }

  ServiceFolders folders_;
};

TEST_F(BaselineScanTest, NestedRootsCaptureEachFileOnce) {
  write_file(folders_.root / "top.txt", "top");
  write_file(folders_.root / "inner" / "deep.txt", "deep");
  // The second root lies inside the first, so deep.txt can be reached from both.
  auto state = folders_.state(folders_.protecting({folders_.root, folders_.root / "inner"}));

  const ScanStatus status = scan_to_end(*state);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.outcome, ScanOutcome::kSucceeded);
  EXPECT_EQ(status.discovered_files, 2u);
  EXPECT_EQ(status.processed_files, 2u);
  EXPECT_EQ(status.snapshot_files, 2u);
  // "top" is 3 bytes and "deep" is 4; counting deep.txt under both roots would give 11.
  EXPECT_EQ(status.processed_bytes, 7u);
  EXPECT_EQ(status.current_path, std::nullopt);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_TRUE(status.completed_at.has_value());
  EXPECT_EQ(folders_.versions_of(folders_.root / "top.txt"), 1u);
  EXPECT_EQ(folders_.versions_of(folders_.root / "inner" / "deep.txt"), 1u);
}

// Windows has no named pipe in a folder.
#ifndef _WIN32
TEST_F(BaselineScanTest, AFifoIsLeftOutSilently) {
  write_file(folders_.root / "file.txt", "data");
  // Opening a FIFO for reading normally blocks until a writer comes, so a run that treated it as a
  // file could hang here.
  ASSERT_EQ(::mkfifo((folders_.root / "pipe").c_str(), 0600), 0);
  auto state = folders_.state(folders_.protecting());

  const ScanStatus status = scan_to_end(*state);
  EXPECT_EQ(status.outcome, ScanOutcome::kSucceeded);
  EXPECT_EQ(status.discovered_files, 1u);
  // The pipe counts neither as discovered nor as failed, so its presence does not turn the outcome
  // into a partial one.
  EXPECT_EQ(status.failed_files, 0u);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(folders_.versions_of(folders_.root / "pipe"), 0u);
}
#endif

TEST_F(BaselineScanTest, AFileDeletedBeforeItsCaptureFailsAndTheRunEndsPartial) {
  const fs::path kept = folders_.root / "a.txt";
  const fs::path gone = folders_.root / "b.txt";
  write_file(kept, "kept!");
  write_file(gone, "gone");
  // The admission of a.txt reads the volume figures: the moment to delete b.txt,
  // after collection and before b.txt's own metadata query.
  ServiceEnvironment environment = ServiceFolders::roomy();
  // Shared, so that copies of the callback use one flag. The exchange lets only the first volume
  // query delete the file, however many follow.
  auto deleted = std::make_shared<std::atomic<bool>>(false);
  environment.volume_query = [gone, deleted](const fs::path& path) {
    if (!deleted->exchange(true)) fs::remove(gone);
    return testing_support::roomy_volume(path);
  };
  auto state = folders_.state(folders_.protecting(), environment);

  const ScanStatus status = scan_to_end(*state);
  EXPECT_EQ(status.outcome, ScanOutcome::kPartial);
  // Both files were collected before the deletion, so b.txt stays in the count although it can no
  // longer be read.
  EXPECT_EQ(status.discovered_files, 2u);
  // A failed file is processed too: one snapshot and one failure make two.
  EXPECT_EQ(status.processed_files, 2u);
  EXPECT_EQ(status.snapshot_files, 1u);
  EXPECT_EQ(status.failed_files, 1u);
  EXPECT_EQ(status.processed_bytes, 5u);  // the deleted file's estimate is 0
  EXPECT_EQ(status.last_error, gone.string() + ": path does not exist: " + gone.string());
}

TEST_F(BaselineScanTest, ASecondRunOnlySkips) {
  write_many(folders_.root, 12);
  auto state = folders_.state(folders_.protecting());
  const ScanStatus first = scan_to_end(*state);
  ASSERT_EQ(first.snapshot_files, 12u);

  const ScanStatus second = scan_to_end(*state);
  EXPECT_EQ(second.outcome, ScanOutcome::kSucceeded);
  EXPECT_EQ(second.processed_files, 12u);
  EXPECT_EQ(second.skipped_files, 12u);
  EXPECT_EQ(second.snapshot_files, 0u);
  // Skipped files add their bytes as captured ones do. The twelve files hold 110 bytes: ten of 9
  // and two of 10.
  EXPECT_EQ(second.processed_bytes, first.processed_bytes);
  // A skip records nothing, so the version from the first run is still the only one.
  EXPECT_EQ(folders_.versions_of(folders_.root / "d0" / "f0.txt"), 1u);
}

TEST_F(BaselineScanTest, MissingAndIgnoredFoldersTable) {
  struct Case {
    const char* name;
    std::vector<fs::path> roots;
    ScanOutcome outcome;
    std::optional<std::string> last_error;
  };
  const fs::path missing = folders_.root / "missing";
  const fs::path ignored = folders_.root / "node_modules";
  fs::create_directories(ignored);
  // With a file inside, a discovered count of zero shows that the folder was ignored, not that it
  // was empty.
  write_file(ignored / "x.txt", "x");
  const std::vector<Case> cases = {
      {"missing",
       {missing},
       ScanOutcome::kPartial,
       "Some protected folders could not be fully scanned: scan " + missing.string() + ": " +
           testing_support::kMissingFileText + " (os error 2)"},
      {"ignored name", {ignored}, ScanOutcome::kSucceeded, std::nullopt},
      {"inside the data root", {folders_.data}, ScanOutcome::kSucceeded, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own state, so the status it checks cannot come from the case before.
    auto state = folders_.state(folders_.protecting(c.roots));
    const ScanStatus status = scan_to_end(*state);
    // A root that cannot be read makes the run partial, while a root that is left out on purpose
    // still lets it succeed.
    EXPECT_EQ(status.outcome, c.outcome);
    EXPECT_EQ(status.discovered_files, 0u);
    EXPECT_EQ(status.last_error, c.last_error);
  }
}

TEST_F(BaselineScanTest, AdmissionRefusalsFailTheFileAndTheRunGoesOn) {
  using testing_support::kGiB;
  struct Case {
    const char* name;
    StoragePolicy policy;
    uint64_t available;
    std::string refusal;
  };
  // Each case leaves one limit to refuse the file. The first has ample free space but a quota of 3
  // for a 4-byte file. The second has no quota but 1 GiB free, 1073741824 bytes, against a reserve
  // of 20 GiB, 21474836480 bytes.
  const std::vector<Case> cases = {
      {"quota below the file", StoragePolicy::fixed(3), 1024 * kGiB,
       "file cannot fit inside configured version quota: estimate=4 quota=3"},
      // 100 GiB disk: the reserve is its 20 GiB floor; a maintenance pass runs
      // first and cannot free the space other files take.
      {"free space below the reserve", StoragePolicy::unbounded(), kGiB,
       "Time Engine safety reserve reached: free=1073741824 reserve=21474836480 estimate=4"},
  };
  const fs::path file = folders_.root / "data.txt";
  write_file(file, "1234");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings = folders_.protecting();
    settings.storage_policy = c.policy;
    ServiceEnvironment environment;
    // The figure is copied into the callback, so the callback does not depend on the loop's case.
    environment.volume_query = [available = c.available](const fs::path&) {
      return Result<platform::VolumeSpace>(
          platform::VolumeSpace{available, available, 100 * kGiB, 4096});
    };
    auto state = folders_.state(settings, environment);
    const ScanStatus status = scan_to_end(*state);
    EXPECT_EQ(status.outcome, ScanOutcome::kPartial);
    EXPECT_EQ(status.failed_files, 1u);
    // A refused file adds no bytes, although its estimate was 4.
    EXPECT_EQ(status.processed_bytes, 0u);
    EXPECT_EQ(status.last_error, file.string() + ": " + c.refusal);
    EXPECT_EQ(folders_.versions_of(file), 0u);
  }
}

TEST_F(BaselineScanTest, AStartWithoutFoldersFailsAndAStartWhilePausedOnlyMarksARun) {
  auto state = folders_.state(AppSettings{});
  Status started = start(*state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().outermost(), "choose at least one protected folder first");

  {
    // The inner block releases this hold before start takes its own.
    const ControlHold control(state->protection);
    state->protection.set_paused(true, control);
  }
  // The settings still name no folder, yet this start succeeds: while paused, the request is only
  // noted and the folder check does not refuse it.
  EXPECT_TRUE(start(*state));
  EXPECT_TRUE(state->pending_baseline_restart->load());
  // Still equal to a default status, so no run has begun or reported anything.
  EXPECT_EQ(state->scan_status->get(), ScanStatus{});
}

TEST_F(BaselineScanTest, ACancelDuringCollectionEndsCancelledWithoutRestart) {
  // A tree large enough that collection is still going when the cancel comes
  // right after the start.
  write_many(folders_.root, 3000);
  auto state = folders_.state(folders_.protecting());
  ASSERT_TRUE(start(*state));
  cancel(*state);
  ASSERT_TRUE(scan_ends(*state));

  const ScanStatus status = state->scan_status->get();
  EXPECT_EQ(status.outcome, ScanOutcome::kCancelled);
  // Zero although files had been written: a run stopped while collecting reports no discovered
  // files. Had collection finished before the cancel, this check would fail, hence the large tree.
  EXPECT_EQ(status.discovered_files, 0u);
  EXPECT_EQ(status.processed_files, 0u);
  EXPECT_FALSE(state->pending_baseline_restart->load());
}

// Pausing and resuming go through the settings file and start real engines.
class ScanAndProtectionTest : public BaselineScanTest {
 protected:
  void SetUp() override {
    write_many(folders_.root, kFiles);
    state_ = folders_.state(folders_.protecting());
  }

  uint64_t processed() {
    return state_->scan_status->with(
        [](const ScanStatus& status) { return status.processed_files; });
  }

  // Samples nine of the 300 files, numbers 0, 37, 74 and so on up to 296. Since 37 is not a
  // multiple of 7, the samples fall in all seven folders. One version each means that a restarted
  // run did not capture a file again.
  void expect_every_file_once() {
    for (int i = 0; i < kFiles; i += 37) {
      const fs::path file = folders_.root / std::string("d").append(std::to_string(i % 7)) /
                            std::string("f").append(std::to_string(i)).append(".txt");
      EXPECT_EQ(folders_.versions_of(file), 1u) << file;
    }
  }

  static constexpr int kFiles = 300;
  std::unique_ptr<AppState> state_;
};

TEST_F(ScanAndProtectionTest, APauseStopsTheRunAndTheResumeStartsItAgain) {
  ASSERT_TRUE(start(*state_));
  // Inside its loop over the files: captures are recorded in groups, so the
  // processed count may only move when a group commits.
  ASSERT_TRUE(eventually([&] {
    return state_->scan_status->with(
        [](const ScanStatus& status) { return status.current_path.has_value(); });
  }));
  ASSERT_TRUE(pause_protection(*state_));
  ASSERT_TRUE(scan_ends(*state_));
  EXPECT_EQ(state_->scan_status->get().outcome, ScanOutcome::kCancelled);
  // A pause ends the run as cancelled, as a cancel does, but leaves this mark so that the resume
  // knows to start over.
  EXPECT_TRUE(state_->pending_baseline_restart->load());

  ASSERT_TRUE(resume_protection(*state_));
  EXPECT_FALSE(state_->pending_baseline_restart->load());
  ASSERT_TRUE(scan_ends(*state_));
  const ScanStatus status = state_->scan_status->get();
  EXPECT_EQ(status.outcome, ScanOutcome::kSucceeded);
  EXPECT_EQ(status.processed_files, static_cast<uint64_t>(kFiles));
  // Files captured before the pause are skipped by the second run. How many depends on timing, so
  // only the sum is fixed.
  EXPECT_EQ(status.snapshot_files + status.skipped_files, static_cast<uint64_t>(kFiles));
  expect_every_file_once();
}

TEST_F(ScanAndProtectionTest, ACancelWhilePausedIsNotUndoneByTheResume) {
  {
    // Held by the test, the store's connection lock keeps the run inside its
    // first file, so it sees the pause and the cancel only after both.
    auto store = folders_.store->lock();
    ASSERT_TRUE(start(*state_));
    ASSERT_TRUE(eventually([&] {
      return state_->scan_status->with(
          [](const ScanStatus& status) { return status.current_path.has_value(); });
    }));
    // Order matters: the pause marks the run for a restart and the cancel after it takes the mark
    // away. Both return while the store is still locked, so neither waits for the run to end.
    ASSERT_TRUE(pause_protection(*state_));
    cancel(*state_);
  }
  // Waited for outside the block, because the run cannot get past its first file until the store's
  // lock is released.
  ASSERT_TRUE(scan_ends(*state_));
  EXPECT_EQ(state_->scan_status->get().outcome, ScanOutcome::kCancelled);
  EXPECT_FALSE(state_->pending_baseline_restart->load());

  ASSERT_TRUE(resume_protection(*state_));
  // The resume starts a pending run in its own call: none was started.
  EXPECT_FALSE(scan_running(*state_));
  EXPECT_EQ(state_->scan_status->get().outcome, ScanOutcome::kCancelled);
}

TEST_F(ScanAndProtectionTest, APauseAndResumeStormNeverRunsTwoScanThreads) {
  // The kernel keeps only a limited length of a thread's name, so the full name is cut to that
  // length before it is compared with the sampled ones.
  const std::string kernel_name =
      std::string(kScanThreadName).substr(0, platform::kKernelThreadNameLength);
  std::atomic<bool> sampling{true};
  std::atomic<size_t> most{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      const auto names = platform::process_thread_names();
      const size_t count = static_cast<size_t>(std::count(names.begin(), names.end(), kernel_name));
      // A separate load and store is enough for a maximum here, as the sampler is the only thread
      // that writes it.
      if (count > most.load()) most.store(count);
    }
  });

  ASSERT_TRUE(start(*state_));
  // Each pause may land at a different point of a run, and each resume may come before the stopped
  // run's thread has gone.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(pause_protection(*state_));
    ASSERT_TRUE(resume_protection(*state_));
  }
  ASSERT_TRUE(scan_ends(*state_));
  // Must come before the join, since the sampler loops until it sees this.
  sampling.store(false);
  sampler.join();

  // Exactly one: two scan threads were never seen together, and the sampler did catch the scan at
  // work, which a count of zero would disprove.
  EXPECT_EQ(most.load(), 1u);
  const ScanStatus status = state_->scan_status->get();
  EXPECT_EQ(status.outcome, ScanOutcome::kSucceeded);
  EXPECT_EQ(status.processed_files, static_cast<uint64_t>(kFiles));
  expect_every_file_once();
}

}  // namespace
}  // namespace tidewell::service
