// The protection story through the command dispatcher, as the page drives it,
// on real folders with the real engine on the system's change notifier, and the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "dispatch_support.h"

namespace tidewell::service {
namespace {

using namespace testing_support;
using ::testing::Each;

// Takes a service on real folders from its first start through protection, edits, pause, resume,
// restore, deletion and maintenance, and then starts it under other conditions. Commands go in as
// JSON, while the engine and the maintenance passes work in the background, so the tests poll with
// `eventually` or wait on pass counts before they check. To restart, a test empties `service_` and
// calls `start` again on the same data folder, which is how saved settings reach the second
// service.
class DispatchStory : public ServiceFixture {};

TEST_F(DispatchStory, OnboardingScanEditPauseResumeRestoreDeleteAndMaintenance) {
  const fs::path docs = folder_ / "docs";
  fs::create_directories(docs / "sub");
  write_text(docs / "a.txt", "alpha one\n");
  write_text(docs / "b.txt", "beta one\n");
  write_text(docs / "sub" / "c.txt", "gamma\n");
  start();
  EXPECT_EQ(ok("get_settings")["onboarding_complete"], false);
  EXPECT_EQ(ok("tidewell_status")["engine_running"], false);

  // No separate command starts protection: saving with onboarding complete and a folder chosen
  // brings up the engine and the first scan.
  const Json view = save({{"onboarding_complete", true}, {"protected_roots", {docs.string()}}});
  EXPECT_EQ(view["protected_roots"], Json({docs.string()}));
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }))
      << ok("get_scan_status").dump();
  const Json scan = ok("get_scan_status");
  // Three files were written before the start, one of them in a subfolder, so the scan has to go
  // below the top folder to reach this count.
  EXPECT_EQ(scan["discovered_files"], 3);
  EXPECT_EQ(scan["processed_files"], 3);
  EXPECT_EQ(scan["snapshot_files"], 3);
  EXPECT_EQ(scan["failed_files"], 0);
  EXPECT_EQ(ok("list_tracked_files").size(), 3u);
  EXPECT_EQ(ok("tidewell_status")["engine_running"], true);

  write_text(docs / "a.txt", "alpha two\n");
  const auto edited = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      eventually([&] { return version_count(docs / "a.txt") == 2; }, std::chrono::seconds(10)));
  // The wait under pause is scaled by this measurement. If the capture took 0.8 s, the wait is 0.8
  // * 3 + 1 = 3.4 s, so a slower machine gets a longer check that nothing was captured.
  const auto capture_time = std::chrono::steady_clock::now() - edited;

  EXPECT_EQ(ok("pause_engine"), Json(nullptr));
  // The control is shared, so the test can go on watching the pass count after `with_engine` has
  // returned.
  const auto paused = state().protection.with_engine(
      [](const EngineSlot& engine) { return engine ? engine->shared_control() : nullptr; });
  ASSERT_NE(paused, nullptr);
  write_text(docs / "b.txt", "beta two\n");
  // Well past the time the running engine took to capture an edit, and then a
  // whole pass of the paused engine.
  ASSERT_TRUE(
      a_step_ends_after(paused->passes, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            capture_time * 3 + std::chrono::seconds(1))));
  // The one version is from the first scan; the edit made under pause has not been captured.
  EXPECT_EQ(version_count(docs / "b.txt"), 1u);

  // Nothing writes b.txt again after this, so its second version must come from the edit made
  // while paused.
  EXPECT_EQ(ok("resume_engine"), Json(nullptr));
  ASSERT_TRUE(
      eventually([&] { return version_count(docs / "b.txt") == 2; }, std::chrono::seconds(10)));

  // The oldest version of a.txt back in place; the current contents kept.
  const Json history = ok("version_history", Json{{"path", (docs / "a.txt").string()}});
  // The history runs from newest to oldest, so the last entry is the version from the first scan.
  // This is a reference into `history`, which must outlive it.
  const Json& oldest = history.back();
  EXPECT_EQ(ok("preview_version", Json{{"versionId", oldest["version_id"]}, {"path", ""}})["text"],
            "alpha one\n");
  EXPECT_EQ(ok("restore_version", Json{{"versionId", oldest["version_id"]},
                                       {"destination", (docs / "a.txt").string()},
                                       {"preserveCurrent", true}}),
            Json(nullptr));
  EXPECT_EQ(read_text(docs / "a.txt"), "alpha one\n");
  const Json copy = ok("restore_as_copy", Json{{"versionId", oldest["version_id"]},
                                               {"originalPath", (docs / "a.txt").string()}});
  // The copy lands beside the original, with the suffix placed before the extension.
  EXPECT_EQ(copy, (docs / "a (restored).txt").string());
  EXPECT_EQ(read_text(docs / "a (restored).txt"), "alpha one\n");

  fs::remove(docs / "sub" / "c.txt");
  ASSERT_TRUE(eventually([&] {
    const Json deleted = ok("list_deleted_files");
    return deleted.size() == 1 && deleted[0]["current_path"] == (docs / "sub" / "c.txt").string();
  }));

  const Json report = ok("run_maintenance");
  EXPECT_EQ(report["action_required"], false);
  EXPECT_GT(report["storage_after_bytes"].get<uint64_t>(), 0u);
}

TEST_F(DispatchStory, FirstStartOnACleanProfileRunsNoEngineAndAMaintenancePassAtOnce) {
  start();
  // No interval is passed to `start`, so the first pass must come at the start and not after the
  // default interval has gone by.
  service_.maintenance->wait_for_passes(1);
  const fs::path app_data = folder_ / "data" / "app.tidewell.utility";
#ifndef _WIN32
  // The mask drops the set-id and sticky bits, leaving the read, write and execute bits, which
  // must be the owner's alone.
  EXPECT_EQ(fs::status(app_data).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  EXPECT_TRUE(fs::is_directory(app_data / "time-engine"));
  EXPECT_FALSE(state().protection.has_engine());
  EXPECT_TRUE(state().protection.unavailable_roots().empty());
  EXPECT_FALSE(state().protection.watcher_start_error().has_value());
  EXPECT_FALSE(state().settings.warning().has_value());
}

TEST_F(DispatchStory, StartUpResumesSavedProtectionPausedAndRewritesTheAutostartEntry) {
  const fs::path docs = folder_ / "docs";
  fs::create_directories(docs);
  start();
  save({{"onboarding_complete", true},
        {"protected_roots", {docs.string()}},
        {"launch_at_login", true}});
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }));
  ok("pause_engine");
  // The service goes first and the registration is removed after it, so only the next start can
  // put the entry back.
  service_ = {};
  ASSERT_TRUE(platform::set_launch_at_login(false));
  ASSERT_FALSE(launch_at_login_registered());

  start();
  EXPECT_TRUE(state().protection.paused());
  // The pause is held in two places, the protection state and the engine's own control. An engine
  // must be in the slot even though it is paused.
  EXPECT_TRUE(state().protection.with_engine(
      [](auto& engine) { return engine.has_value() && engine->control().paused.load(); }));
  EXPECT_TRUE(launch_at_login_registered());
  EXPECT_EQ(ok("tidewell_status")["watched_roots"], Json({docs.string()}));
}

TEST_F(DispatchStory, AnEngineThatCannotStartIsKeptAsTheWatcherErrorWithEveryFolderUnavailable) {
  const fs::path docs = folder_ / "docs";
  fs::create_directories(docs);
  start();
  // The settings are saved by a healthy service, and the failing volume query comes in only with
  // the restart, so it is the start-up step that fails.
  save({{"onboarding_complete", true}, {"protected_roots", {docs.string()}}});
  service_ = {};

  ServiceEnvironment failing;
  failing.volume_query = [](const fs::path&) -> Result<platform::VolumeSpace> {
    return fail(Error::io(EIO).context("read free space"));
  };
  start(failing);
  // The service itself still starts. The kept text joins the prefix, the added context and the
  // system's message, from the outside in.
  EXPECT_EQ(state().protection.watcher_start_error(),
            "Time Engine watcher start failed: read free space: Input/output error (os error 5)");
  EXPECT_EQ(state().protection.unavailable_roots(), std::set<fs::path>{docs});
}

TEST_F(DispatchStory, AFailingMaintenancePassLogsItsErrorAndTheNextPassStillRuns) {
  ServiceEnvironment failing;
  failing.volume_query = [](const fs::path&) -> Result<platform::VolumeSpace> {
    return fail(Error::io(EIO).context("read free space"));
  };
  start(failing, std::chrono::milliseconds(5));
  service_.maintenance->wait_for_passes(3);
  // The service is gone before the log is read, so no further pass can add to it. More than three
  // passes may have run by then, which is why the count below is a minimum and the match covers
  // every entry.
  service_ = {};

  const platform::testing::LogEntry pass_failed{
      LogLevel::kError,
      "Tidewell maintenance failed: read free space: Input/output error (os error 5)"};
  const std::vector<platform::testing::LogEntry> logged = log_.entries();
  ASSERT_GE(logged.size(), 3u);
  EXPECT_THAT(logged, Each(pass_failed));
}

}  // namespace
}  // namespace tidewell::service
