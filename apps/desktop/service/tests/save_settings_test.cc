// Saving settings: the folder lists' checks, the Safety Reserve at completion,
// the busy refusal and a failing write, through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <vector>

#include "dispatch_support.h"
#include "thread_gate.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/platform/volume.h"
#include "tidewell/storage/stats.h"

namespace tidewell::service {
namespace {

using namespace testing_support;

// Starts a service with two existing folders and reaches into its state where a test needs a
// condition that requests alone cannot bring about on time.
class SaveSettings : public ServiceFixture {
 protected:
  // Both folders are made up front because a folder that is new to the lists must exist to be
  // accepted.
  void SetUp() override {
    fs::create_directories(docs_);
    fs::create_directories(other_);
    start();
  }
  // The engine's own storage, two levels below the data folder; its parent also holds
  // settings.json.
  fs::path data_root() const { return folder_ / "data" / "app.tidewell.utility" / "time-engine"; }
  // Sets only the flag, with no scan behind it, so the busy refusal can be tested without any
  // timing.
  void set_scan_running(bool running) {
    state().scan_status->with([&](ScanStatus& scan) { scan.running = running; });
  }
  // Counts the engine's threads in this process by name, which shows from outside whether an extra
  // engine is still running.
  size_t engine_threads() {
    size_t count = 0;
    for (const std::string& name : platform::process_thread_names()) {
      // A search that may match only at position 0 is a prefix test. The prefix has 13 characters,
      // so it survives the cut to 15 that Linux makes in thread names.
      if (name.rfind("tidewell-time", 0) == 0) ++count;
    }
    return count;
  }

  const fs::path docs_ = folder_ / "docs";
  const fs::path other_ = folder_ / "other";
};

TEST_F(SaveSettings, FoldersAreStoredCanonicalOnceAndAKnownMissingFolderIsKept) {
  // The first two entries differ only by the final slash and must come out as one.
  Json roots = {docs_.string() + "/", docs_.string(), other_.string()};
#ifndef _WIN32
  // A link to a folder is stored as the folder it reaches.
  fs::create_directory_symlink(docs_, folder_ / "link");
  // Put in front, so the link is the entry that sets the position of docs_; the list below still
  // starts with the folder itself.
  roots.insert(roots.begin(), (folder_ / "link").string());
#endif
  const Json view = save({{"protected_roots", roots}, {"exclusions", {(docs_ / ".").string()}}});
  EXPECT_EQ(view["protected_roots"], Json({docs_.string(), other_.string()}));
  EXPECT_EQ(view["exclusions"], Json({docs_.string()}));

  // A missing folder would be refused as a new entry, but this one is already in the saved list.
  // The added slash shows that the comparison ignores it.
  fs::remove(other_);
  const Json kept = save({{"protected_roots", {docs_.string(), other_.string() + "/"}}});
  EXPECT_EQ(kept["protected_roots"], Json({docs_.string(), other_.string()}));
  // The view returned by the save must be the same as what a later read gives.
  EXPECT_EQ(ok("get_settings"), kept);
}

TEST_F(SaveSettings, RefusedFoldersNameTheEntryAsGiven) {
  write_text(folder_ / "file.txt", "x");
  const fs::path app_data = data_root().parent_path();
  struct Case {
    const char* key;
    std::string entry;
    std::string text;
  };
  // The slash at the end has to come back in the message, which quotes the entry as typed and not
  // its canonical form.
  const std::string missing = (folder_ / "missing").string() + "/";
  const std::string file = (folder_ / "file.txt").string();
  // The storage check works in both directions: the folder itself, one inside it and one above it
  // are refused, since each would bring the store's own files under the setting.
  const std::vector<Case> cases = {
      {"protected_roots", missing, "protected folder does not exist: " + missing},
      {"exclusions", missing, "excluded folder does not exist: " + missing},
      {"protected_roots", file, "protected path is not a folder: " + file},
      {"exclusions", file, "excluded path is not a folder: " + file},
      {"protected_roots", data_root().string(),
       "Tidewell's own storage cannot be selected as a protected folder"},
      {"protected_roots", (data_root() / "objects").string(),
       "Tidewell's own storage cannot be selected as a protected folder"},
      {"protected_roots", app_data.string(),
       "Tidewell's own storage cannot be selected as a protected folder"},
      {"exclusions", folder_.path().string(),
       "Tidewell's own storage cannot be selected as an exclusion"},
      {"exclusions", data_root().string(),
       "Tidewell's own storage cannot be selected as an exclusion"},
  };
  for (const Case& c : cases) {
    // A valid folder comes first in the list, so one bad entry is enough to refuse the whole save.
    EXPECT_EQ(save_error({{c.key, {docs_.string(), c.entry}}}), c.text) << c.key << " " << c.entry;
  }
  // No part of the refused lists was kept in memory, and the settings file was never created.
  EXPECT_EQ(ok("get_settings")["protected_roots"], Json::array());
  EXPECT_FALSE(fs::exists(folder_ / "data" / "app.tidewell.utility" / "settings.json"));
}

#ifndef _WIN32
// A folder the system will not let us look at is not said to be missing: the
// page has "cannot be read", and the log has the system's error with the path.
TEST_F(SaveSettings, AFolderThatCannotBeReadIsNotCalledMissing) {
  const fs::path loop = folder_ / "loop";
  fs::create_directory_symlink(loop, loop);  // following it never ends: ELOOP
  struct Case {
    const char* key;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"protected_roots", "protected folder cannot be read: " + loop.string()},
      {"exclusions", "excluded folder cannot be read: " + loop.string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save_error({{c.key, {docs_.string(), loop.string()}}}), c.text) << c.key;
  }
  // Asking the library for the text keeps the test free of one system's wording for ELOOP.
  const std::string loop_error = std::error_code(ELOOP, std::generic_category()).message();
  for (const Case& c : cases) {
    EXPECT_THAT(log_.entries(), ::testing::Contains(::testing::Field(
                                    &platform::testing::LogEntry::message,
                                    ::testing::AllOf(::testing::HasSubstr(c.text + ": "),
                                                     ::testing::HasSubstr(loop_error)))))
        << c.key;
  }
}
#endif

TEST_F(SaveSettings, StorageModesAndOnboardingRules) {
  // Mode names are compared with case, so a capital letter makes the mode unknown.
  EXPECT_EQ(save_error({{"storage_mode", "Fixed"}, {"custom_quota_bytes", 5}}),
            "invalid storage mode");
  EXPECT_EQ(save_error({{"storage_mode", "fixed"}, {"custom_quota_bytes", nullptr}}),
            "custom_quota_bytes is required for fixed storage mode");
  // A quota sent without a mode leaves the mode as it was, automatic.
  EXPECT_EQ(save({{"custom_quota_bytes", 5}})["storage_mode"], "automatic");
  // Zero is a real quota and passes where null is refused.
  const Json fixed = save({{"storage_mode", "fixed"}, {"custom_quota_bytes", 0}});
  EXPECT_EQ(fixed["custom_quota_bytes"], 0);
  // Unbounded mode has no use for a quota, so the 7 sent along is dropped and null is stored.
  EXPECT_EQ(save({{"storage_mode", "unbounded"}, {"custom_quota_bytes", 7}})["custom_quota_bytes"],
            nullptr);
  // No save so far has named a protected folder, so there is nothing to protect yet.
  EXPECT_EQ(save_error({{"onboarding_complete", true}}),
            "choose at least one protected folder before enabling protection");
}

TEST_F(SaveSettings, CompletingOnboardingNeedsOneByteAboveTheSafetyReserve) {
  // Lets go of the service that SetUp started, so that another can be started with invented volume
  // figures.
  service_ = {};
  constexpr uint64_t kTotal = 500'000'000'000;
  const uint64_t reserve = storage::compute_safety_reserve(kTotal);
  // Shared and atomic because the query is kept by the service and may run on its threads, while
  // the test changes the figure in between.
  auto available = std::make_shared<std::atomic<uint64_t>>(reserve);
  ServiceEnvironment environment;
  environment.volume_query = [available](const fs::path&) -> Result<platform::VolumeSpace> {
    platform::VolumeSpace space;
    space.free = space.available = available->load();
    space.total = kTotal;
    space.cluster_size = 4096;
    return space;
  };
  start(environment);
  const Json input = {{"onboarding_complete", true}, {"protected_roots", {docs_.string()}}};
  // Free space equal to the reserve is still refused; the same input passes below with one byte
  // more.
  EXPECT_EQ(save_error(input),
            "Not enough free disk space to start protection. Tidewell must preserve its Safety "
            "Reserve (free=" +
                std::to_string(reserve) + " bytes, reserve=" + std::to_string(reserve) +
                " bytes). Free additional disk space and try again.");
  available->store(reserve + 1);
  EXPECT_EQ(save(input)["onboarding_complete"], true);
}

TEST_F(SaveSettings, ProtectionChangesWaitForARunningScanButLaunchAtLoginDoesNot) {
  set_scan_running(true);
  const std::string busy =
      "Baseline scan is currently running. Cancel it before changing protection or storage "
      "settings.";
  EXPECT_EQ(save_error({{"storage_mode", "unbounded"}}), busy);
  EXPECT_EQ(save_error({{"protected_roots", {docs_.string()}}}), busy);
  EXPECT_EQ(save_error({{"exclusions", {docs_.string()}}}), busy);
  // The storage mode is sent but equals the current one, so it does not count as a change to
  // protection and the save goes through during the scan.
  EXPECT_EQ(save({{"launch_at_login", true}, {"storage_mode", "automatic"}})["launch_at_login"],
            true);
  EXPECT_TRUE(launch_at_login_registered());
  EXPECT_EQ(save({{"launch_at_login", false}})["launch_at_login"], false);
  EXPECT_FALSE(launch_at_login_registered());
  set_scan_running(false);
}

TEST_F(SaveSettings, AFailingWritePutsLaunchAtLoginBackAndStopsTheNewEngine) {
  save({{"onboarding_complete", true}, {"protected_roots", {docs_.string()}}});
  // Waits until the first scan is over, so that it cannot alter the status or the thread count
  // during the comparison.
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }));
  const Json before = ok("get_settings");
  const size_t threads = engine_threads();
  ASSERT_GT(threads, 0u);

  // A folder where the temporary settings file must go: its creation fails.
  const fs::path settings = folder_ / "data" / "app.tidewell.utility" / "settings.json";
  fs::create_directory(settings.string() + ".tmp");
  // Launch at login and the new folder are sent together, so both have to be undone when the write
  // fails.
  EXPECT_EQ(save_error({{"launch_at_login", true}, {"protected_roots", {other_.string()}}}),
            kFolderInTheWayError);
  EXPECT_FALSE(launch_at_login_registered());
  EXPECT_EQ(ok("get_settings"), before);
  // The same count as before means that no engine for the new folder was left running beside the
  // first.
  EXPECT_EQ(engine_threads(), threads);

  // Nothing is captured under the folder that was never saved.
  write_text(other_ / "new.txt", "never protected");
  fs::remove(settings.string() + ".tmp");
  write_text(docs_ / "seen.txt", "protected");
  ASSERT_TRUE(eventually([&] { return version_count(docs_ / "seen.txt") == 1; }));
  EXPECT_EQ(version_count(other_ / "new.txt"), 0u);
}

TEST_F(SaveSettings, WithdrawingOnboardingStopsTheEngineAndClearsThePendingScan) {
  save({{"onboarding_complete", true}, {"protected_roots", {docs_.string()}}});
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }));
  // Set by hand, as no scan is pending after the first one has succeeded; otherwise the check
  // below would hold without the save doing anything.
  state().pending_baseline_restart->store(true);
  save({{"onboarding_complete", false}});
  EXPECT_FALSE(state().protection.has_engine());
  EXPECT_FALSE(state().pending_baseline_restart->load());
  // Withdrawing also asks a scan to stop, whether or not one is running.
  EXPECT_TRUE(state().scan_cancel_requested->load());
}

TEST_F(SaveSettings, CompletingOnboardingWhilePausedMarksTheScanPendingForResume) {
  // Pausing comes first, so that completing onboarding finds the engine paused and puts the scan
  // off.
  ok("pause_engine");
  save({{"onboarding_complete", true}, {"protected_roots", {docs_.string()}}});
  EXPECT_TRUE(state().pending_baseline_restart->load());
  EXPECT_EQ(ok("get_scan_status")["outcome"], "idle");
  // The engine does exist while paused. Its presence is tested before its control is read, as the
  // optional may be empty.
  EXPECT_TRUE(state().protection.with_engine(
      [](auto& engine) { return engine.has_value() && engine->control().paused.load(); }));
  // Resuming is what starts the pending scan; no further save is needed.
  ok("resume_engine");
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }));
}

TEST_F(SaveSettings, ASuccessfulSaveClearsTheWarningAndTheWatcherError) {
  // Both messages are placed by hand, so the test needs neither a damaged settings file nor a
  // failing watcher.
  state().settings.set_warning("recovered");
  state().protection.set_watcher_start_error("Time Engine watcher start failed: x");
  // An object without any fields still counts as a save and clears both.
  save(Json::object());
  EXPECT_FALSE(state().settings.warning().has_value());
  EXPECT_FALSE(state().protection.watcher_start_error().has_value());
  EXPECT_EQ(ok("get_scan_status")["outcome"], "idle");
}

// Holds the baseline scan at its first file's admission (its first look at
// the volume figures) until opened.
ServiceEnvironment holding_scan_at(ThreadGate& gate) {
  ServiceEnvironment environment;
  environment.volume_query = [&gate](const fs::path& path) {
    // Linux keeps at most 15 characters of a thread name, so the scan's thread is recognized as
    // "tidewell-initia". Other threads pass straight on to the real figures.
    if (platform::current_thread_name() == std::string("tidewell-initial-scan").substr(0, 15)) {
      gate.stop_first_here();
    }
    return platform::volume_space(path);
  };
  return environment;
}

class FirstProtection : public ServiceFixture {
 protected:
  // A test that stops early may leave the scan waiting at the gate. Opening it first lets that
  // thread finish, so the base class can shut the service down.
  void TearDown() override {
    gate_.open();
    ServiceFixture::TearDown();
  }
  ThreadGate gate_;
};

// The engine started with the first protection does not rescan the folders
// the baseline scan is reading: it records the edits it is told of, and the
// scan records every file it found, its figures saying so.
TEST_F(FirstProtection, TheScanRecordsWhatItFindsAndTheEngineLeavesItTo) {
  const fs::path docs = folder_ / "docs";
  fs::create_directories(docs);
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) {
    // All twelve exist before protection starts, so finding them is the scan's work and no edit
    // event announces them.
    write_text(docs / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
  }
  start(holding_scan_at(gate_));
  // Requested before the save, which starts the scan, so that the arrival cannot be missed.
  std::future<void> held = gate_.arrival();
  save({{"onboarding_complete", true}, {"protected_roots", {docs.string()}}});
  ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // An edit made while the scan is held is recorded by the engine, which has
  // thus been running the whole time; the files the scan found are not.
  const fs::path edited = docs / "new.txt";
  write_text(edited, "written while the scan is held");
  ASSERT_TRUE(eventually([&] { return version_count(edited) == 1; }));
  // The recorded edit proves that the engine is at work, so zero here means it left these files
  // alone and not that it was slow to start.
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(version_count(docs / ("f" + std::to_string(i) + ".txt")), 0u) << i;
  }

  gate_.open();
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }));
  const Json scan = ok("get_scan_status");
  // Twelve and not thirteen: new.txt was written after the scan had listed the folder.
  EXPECT_EQ(scan["discovered_files"], kFiles);
  EXPECT_EQ(scan["snapshot_files"], kFiles);
  EXPECT_EQ(scan["skipped_files"], 0);
  // Exactly one version per file, so the engine did not record them a second time beside the scan.
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(version_count(docs / ("f" + std::to_string(i) + ".txt")), 1u) << i;
  }
}

}  // namespace
}  // namespace tidewell::service
