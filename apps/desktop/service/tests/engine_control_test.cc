// Engine control over real folders, a real store and real inotify engines:
// starting from the settings, pausing and resuming with the settings file, a
// failing start, unavailable folders, and an engine crowded out of its watches.
#include "tidewell/service/engine_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "service_support.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/notifier.h"
#include "tidewell/platform/testing/file_faults.h"
#include "tidewell/platform/testing/recorded_log.h"
#include "tidewell/service/status_report.h"
#ifndef _WIN32
#include "tidewell/platform/testing/test_volume.h"
#endif

namespace tidewell::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing_support::eventually;
using testing_support::ServiceFolders;
using testing_support::write_file;

// Puts the engine the start-up step would start into the slot.
void start_like_startup(AppState& state) {
  // The paused flag is handed over, so a paused state gets an engine that starts paused. A
  // successful start may also hold no engine, when there is nothing to protect, and the slot is
  // then left empty.
  auto started = start_engine_with_settings(state.store, state.settings.current(), state.data_root,
                                            state.protection.paused(), state.environment);
  // A failed start returns here, before the slot is touched.
  ASSERT_TRUE(started) << started.error().chain();
  state.protection.replace_engine(std::move(*started));
}

std::optional<bool> paused_in_file(const fs::path& settings_path) {
  // The read gives one of several alternatives, and only parsed settings yield a value. With no
  // usable file the result is empty, which equals neither true nor false, so a comparison with
  // either one fails.
  const SettingsFileRead read = read_settings_file(settings_path);
  if (const auto* settings = std::get_if<AppSettings>(&read)) return settings->protection_paused;
  return std::nullopt;
}

std::shared_ptr<engine::EngineControl> engine_control_of(AppState& state) {
  // Gives null when the slot is empty. The shared pointer keeps the control alive after its engine
  // is replaced, and comparing two of them tells whether the engine is still the same one.
  return state.protection.with_engine(
      [](const EngineSlot& engine) { return engine ? engine->shared_control() : nullptr; });
}

TEST(StartEngineWithSettings, NothingToProtectStartsNothingAndQueriesNothing) {
  ServiceFolders folders;
  // The counter is shared and captured by value, so copies of the environment count into the same
  // number and the hook does not depend on this scope.
  auto queried = std::make_shared<std::atomic<int>>(0);
  ServiceEnvironment environment;
  environment.volume_query = [queried](const fs::path& path) {
    ++*queried;
    // The answer is a usable one, so an unwanted query would not fail the start. Only the counter
    // would give it away.
    return testing_support::roomy_volume(path);
  };
  AppSettings incomplete = folders.protecting();
  incomplete.onboarding_complete = false;
  AppSettings no_folder = folders.protecting();
  no_folder.protected_roots.clear();
  // Each of the two settings lacks just one condition, so either one alone must be enough to start
  // nothing.
  for (const AppSettings& settings : {incomplete, no_folder}) {
    auto started =
        start_engine_with_settings(folders.store, settings, folders.data, false, environment);
    ASSERT_TRUE(started) << started.error().chain();
    // Two layers are checked: the outer result succeeds, and the optional engine inside it is
    // empty.
    EXPECT_FALSE(started->has_value());
  }
  EXPECT_EQ(queried->load(), 0);
}

TEST(StartEngineWithSettings, AFailingVolumeQueryFailsTheStartWhateverThePolicy) {
  ServiceFolders folders;
  ServiceEnvironment environment;
  environment.volume_query = [](const fs::path&) -> Result<platform::VolumeSpace> {
    return fail(Error::io(EIO));
  };
  // Neither a fixed quota nor an unbounded policy spares the start its volume query, so both fail
  // alike.
  for (const StoragePolicy& policy : {StoragePolicy::fixed(0), StoragePolicy::unbounded()}) {
    AppSettings settings = folders.protecting();
    settings.storage_policy = policy;
    auto started =
        start_engine_with_settings(folders.store, settings, folders.data, false, environment);
    ASSERT_FALSE(started);
    // The chain is the bare system text, so the start adds no context of its own to a failed
    // query.
    EXPECT_EQ(started.error().chain(), "Input/output error (os error 5)");
  }
}

class EngineControlTest : public ::testing::Test {
 protected:
  size_t versions_of(const fs::path& path) { return folders_.versions_of(path); }

  ServiceFolders folders_;
};

TEST_F(EngineControlTest, PauseStopsCapturingAndResumeCapturesWhatChangedMeanwhile) {
  auto state = folders_.state(folders_.protecting());
  start_like_startup(*state);
  const fs::path before = folders_.root / "before.txt";
  write_file(before, "protected");
  // Capturing is shown to work before the pause; otherwise the missing version later on would
  // prove nothing.
  ASSERT_TRUE(eventually([&] { return versions_of(before) == 1; }));

  ASSERT_TRUE(pause_protection(*state));
  // A pause shows in four places: the protection state, the settings in memory, the settings file
  // and the control of the engine, which stays in its slot.
  EXPECT_TRUE(state->protection.paused());
  EXPECT_TRUE(state->settings.current().protection_paused);
  EXPECT_EQ(paused_in_file(state->settings.path()), true);
  // Held to the end of the test, which also keeps its address from being reused. The later
  // comparison with the new engine's control can therefore not match by accident.
  const auto paused_control = engine_control_of(*state);
  ASSERT_NE(paused_control, nullptr);
  EXPECT_TRUE(paused_control->paused.load());

  const fs::path during = folders_.root / "during.txt";
  write_file(during, "while paused");
  // Three quiet periods, in which it would have captured the change, and then
  // a whole pass of the paused engine.
  ASSERT_TRUE(testing_support::a_step_ends_after(paused_control->passes, 3 * 750ms));
  // Zero versions, not one: the file was created during the pause, so no earlier capture exists.
  EXPECT_EQ(versions_of(during), 0u);

  ASSERT_TRUE(resume_protection(*state));
  EXPECT_FALSE(state->protection.paused());
  EXPECT_EQ(paused_in_file(state->settings.path()), false);
  const auto resumed_control = engine_control_of(*state);
  ASSERT_NE(resumed_control, nullptr);
  EXPECT_NE(resumed_control, paused_control);  // a new engine
  EXPECT_FALSE(resumed_control->paused.load());
  // The file is not written again after the resume, so the new engine has to find by itself what
  // changed before it existed.
  EXPECT_TRUE(eventually([&] { return versions_of(during) == 1; }));
  EXPECT_EQ(state->protection.watcher_start_error(), std::nullopt);
}

TEST_F(EngineControlTest, PausingTwiceWritesTheFileTwice) {
  auto state = folders_.state(folders_.protecting());
  // No engine was started in this test, so pausing must also succeed with an empty slot.
  ASSERT_TRUE(pause_protection(*state));
  // With the file gone, a second pause that skipped its write because protection is already paused
  // would leave nothing to read back.
  fs::remove(state->settings.path());
  ASSERT_TRUE(pause_protection(*state));
  EXPECT_EQ(paused_in_file(state->settings.path()), true);
}

TEST_F(EngineControlTest, AnEngineThatCannotStartIsKeptAsTheWatcherErrorAndProtectionStaysPaused) {
  AppSettings settings = folders_.protecting();
  settings.protection_paused = true;
  ServiceEnvironment environment = ServiceFolders::roomy();
  environment.make_notifier =
      [](platform::WatchCallback) -> Result<std::unique_ptr<platform::Notifier>> {
    // The failure comes from creating the notifier, while the volume query still answers with
    // plenty of room, so the start gets as far as the watcher.
    return fail(Error::io(EMFILE));
  };
  auto state = folders_.state(settings, environment);

  Status resumed = resume_protection(*state);
  ASSERT_FALSE(resumed);
  // The caller gets the outermost context alone, while the kept watcher error below carries the
  // whole chain down to the system's text.
  EXPECT_EQ(resumed.error().outermost(), "create native Time Engine watcher");
  EXPECT_EQ(state->protection.watcher_start_error(),
            "Time Engine watcher start failed: create native Time Engine watcher: Too many open "
            "files (os error 24)");
  // A resume that fails to start its engine changes neither the protection state nor the settings.
  // The file does not exist because the engine is started before the settings are written, and the
  // write was not reached.
  EXPECT_TRUE(state->protection.paused());
  EXPECT_TRUE(state->settings.current().protection_paused);
  EXPECT_FALSE(fs::exists(state->settings.path()));
  EXPECT_FALSE(state->protection.has_engine());
}

TEST_F(EngineControlTest, AFailedSettingsWriteLeavesTheOldEngineAndStopsTheNewOne) {
  AppSettings settings = folders_.protecting();
  settings.protection_paused = true;
  auto state = folders_.state(settings);
  start_like_startup(*state);
  const auto old_control = engine_control_of(*state);

  const fs::path settings_path = state->settings.path();
  // The hook returns the error code to fail with, or 0 to let the operation through. Only paths
  // directly in the settings folder fail, so the new engine can start and the settings write is
  // what breaks.
  platform::set_file_op_hook([settings_path](platform::FileOp, const fs::path& path) {
    return path.parent_path() == settings_path.parent_path() ? ENOSPC : 0;
  });
  Status resumed = resume_protection(*state);
  // Cleared before the first ASSERT, since a failing ASSERT returns at once and would leave the
  // hook in place for the tests that follow.
  platform::set_file_op_hook(nullptr);

  ASSERT_FALSE(resumed);
  // The system's error alone, with no context; the chain says where.
  EXPECT_EQ(resumed.error().messages(),
            std::vector<std::string>{"No space left on device (os error 28)"});
  // The first operation refused is the removal of the temporary file, so the chain names that step
  // and that path.
  EXPECT_EQ(resumed.error().chain(),
            "remove " + (settings_path.parent_path() / "settings.json.tmp").string() +
                ": No space left on device (os error 28)");
  // The same control as before means the old engine never left the slot, and it is still paused.
  EXPECT_EQ(engine_control_of(*state), old_control);
  EXPECT_TRUE(old_control->paused.load());
  EXPECT_TRUE(state->protection.paused());
  // The new engine did start, and only the file write failed, so this is not a watcher error.
  EXPECT_EQ(state->protection.watcher_start_error(), std::nullopt);
}

TEST_F(EngineControlTest, MissingFoldersAreUnavailableAfterTheResume) {
  const fs::path missing = folders_.tmp / "missing";
  // Appending an empty element leaves a trailing separator, and `link-target/` and `link-target`
  // are unequal as paths.
  const fs::path spelled_with_separator = folders_.tmp / "link-target" / "";
  auto state = folders_.state(folders_.protecting({folders_.root, missing}));
  ASSERT_TRUE(resume_protection(*state));
  EXPECT_EQ(state->protection.unavailable_roots(), std::set<fs::path>{missing});

  // The first list is what was asked for and the second what is watched. The comparison is by path
  // and not by folder, so the spelling with a separator counts as unavailable and is reported just
  // as it was given.
  EXPECT_EQ(collect_unavailable_roots({folders_.root, spelled_with_separator},
                                      {folders_.tmp / "link-target"}),
            std::set<fs::path>{spelled_with_separator});
}

#ifndef _WIN32
// The protected folder is a volume's mount point (a tmpfs of the test's own,
// which needs root; skipped, saying why, without it). Unplugged, the folder is
// unavailable and nothing it held is marked deleted; plugged back in, it stays
// listed until pausing and resuming register it again, and then every history
// goes on where it was.
TEST_F(EngineControlTest, AnUnpluggedVolumeIsUnavailableUntilPauseAndResumeRegisterItAgain) {
  // Declared before the state, so on leaving the test the state and its engine are destroyed
  // before the volume.
  platform::testing::TestVolume volume(folders_.root);
  // `mount` gives back the reason when it is refused and nothing when it works.
  if (auto refused = volume.mount()) GTEST_SKIP() << *refused;
  auto state = folders_.state(folders_.protecting());
  start_like_startup(*state);
  const auto unavailable = [&] {
    auto report = tidewell_status(*state);
    EXPECT_TRUE(report) << report.error().chain();
    // A failed report yields "?", which equals neither the empty list nor the folder, so the
    // checks that use it cannot pass by mistake.
    return report ? report->unavailable_watch_roots : std::vector<std::string>{"?"};
  };
  const std::vector<std::string> the_folder = {folders_.root.string()};
  // One file lies in a subfolder, so the checks cover more than the mount point itself.
  const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", "a"},
                                                                  {"sub/b.txt", "b"}};
  const auto put_files = [&] {
    for (const auto& [name, content] : files) write_file(folders_.root / name, content);
  };
  put_files();
  for (const auto& [name, content] : files) {
    // Both files need a history before the volume goes, or there would be nothing to lose.
    ASSERT_TRUE(eventually([&] { return versions_of(folders_.root / name) == 1; })) << name;
  }
  EXPECT_TRUE(unavailable().empty());

  ASSERT_EQ(volume.unmount(), std::nullopt);
  // The engine notices the loss in the background, so the report has to be polled.
  ASSERT_TRUE(eventually([&] { return unavailable() == the_folder; }));
  ASSERT_EQ(volume.mount(), std::nullopt);
  // A tmpfs loses its contents when unmounted, so the files are written again. The contents are
  // the same, and the count of 1 expected below depends on that.
  put_files();
  // Back, but not watched again until protection restarts.
  EXPECT_EQ(unavailable(), the_folder);

  ASSERT_TRUE(pause_protection(*state));
  for (const auto& [name, content] : files) {
    EXPECT_EQ(versions_of(folders_.root / name), 1u) << name << " was taken for deleted";
  }
  ASSERT_TRUE(resume_protection(*state));
  // Checked without polling: the folder is registered again by the time the resume returns.
  EXPECT_TRUE(unavailable().empty());
  write_file(folders_.root / "a.txt", "a, edited once the volume was back");
  // Two versions, the one from before the unplugging and this edit, show that the old history was
  // continued and not begun anew. The unedited file below must stay at one.
  EXPECT_TRUE(eventually([&] { return versions_of(folders_.root / "a.txt") == 2; }));
  EXPECT_EQ(versions_of(folders_.root / "sub/b.txt"), 1u);
}
#endif

TEST_F(EngineControlTest, ResumingWithoutOnboardingLeavesNoEngineAndWritesTheFile) {
  AppSettings settings;
  settings.protection_paused = true;
  auto state = folders_.state(settings);
  ASSERT_TRUE(resume_protection(*state));
  // Having nothing to protect is not a failed start: the resume succeeds, lifts the pause and
  // writes the file, just without an engine.
  EXPECT_FALSE(state->protection.has_engine());
  EXPECT_FALSE(state->protection.paused());
  EXPECT_EQ(paused_in_file(state->settings.path()), false);
}

TEST_F(EngineControlTest, APendingScanThatCannotStartIsOneErrorInTheLog) {
  AppSettings settings = folders_.protecting();
  // With no folders, starting the engine succeeds with nothing to run, so the resume gets as far
  // as the pending scan, which then refuses.
  settings.protected_roots.clear();
  settings.protection_paused = true;
  const platform::testing::RecordedLog recorded;
  ServiceEnvironment environment = ServiceFolders::roomy();
  environment.log = recorded.log();
  auto state = folders_.state(settings, environment);
  // Set by hand, as if a scan were still waiting to be started again when protection resumes.
  state->pending_baseline_restart->store(true);

  Status resumed = resume_protection(*state);
  // The scan's failure goes to the log and does not fail the resume.
  ASSERT_TRUE(resumed) << resumed.error().chain();
  // The match is exact, so a second entry of any kind would fail it too.
  EXPECT_THAT(recorded.entries(),
              ElementsAre(platform::testing::LogEntry{
                  LogLevel::kError,
                  "Tidewell pending baseline restart failed: choose at least one protected folder "
                  "first"}));
  EXPECT_FALSE(state->protection.paused());
}

// Stands in for the system's limit on inotify watches: at most `limit` roots
// are watched at once over every notifier the factory made; each is a real
// notifier, and a root's watch goes back to the budget with its notifier.
struct WatchBudget {
  // Guards `used`, which the notifiers of the old and the new engine both change.
  std::mutex mutex;
  // The sum of `held_` over the live notifiers that share this budget.
  int used = 0;
  // Set before the first notifier is made and only read after that.
  int limit = 0;
};

class BudgetedNotifier : public platform::Notifier {
 public:
  BudgetedNotifier(std::unique_ptr<platform::Notifier> real, std::shared_ptr<WatchBudget> budget)
      : real_(std::move(real)), budget_(std::move(budget)) {}
  ~BudgetedNotifier() override {
    // The real notifier goes first, so its watches are gone before their places are given back.
    // The other way round, another notifier could take a place that is still in use.
    real_.reset();
    std::lock_guard<std::mutex> hold(budget_->mutex);
    budget_->used -= held_;
  }

  Status watch(const fs::path& root) override {
    {
      // The check and the count happen under one lock, so two notifiers cannot both take the last
      // place. The lock is released before the real watch is made.
      std::lock_guard<std::mutex> hold(budget_->mutex);
      if (budget_->used >= budget_->limit) {
        return fail(Error::io(ENOSPC).context(
            "inotify watch limit reached (raise fs.inotify.max_user_watches)"));
      }
      // Both counters rise together, so the destructor gives back just what this notifier took,
      // even when the real watch then fails.
      ++budget_->used;
      ++held_;
    }
    return real_->watch(root);
  }

 private:
  std::unique_ptr<platform::Notifier> real_;
  std::shared_ptr<WatchBudget> budget_;
  int held_ = 0;
};

TEST_F(EngineControlTest, AFolderCrowdedOutByTheOldEnginesWatchesIsWatchedOnceItIsGone) {
  const fs::path first = folders_.tmp / "first";
  const fs::path second = folders_.tmp / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  // Room for one engine's two folders and one more: the new engine of a resume
  // gets its first folder while the old engine still holds its two.
  auto budget = std::make_shared<WatchBudget>();
  // The old engine holds 2. The new one takes its first folder, which makes 3, and its second is
  // refused because 3 is not below the limit. Once the old engine is gone the count is 1, and
  // trying the second folder again brings it to 2.
  budget->limit = 3;
  ServiceEnvironment environment = ServiceFolders::roomy();
  environment.make_notifier =
      [budget](platform::WatchCallback callback) -> Result<std::unique_ptr<platform::Notifier>> {
    // The callback goes to a real notifier, so file changes arrive as usual and only the number of
    // watched roots is limited.
    auto real = platform::make_notifier(std::move(callback));
    if (!real) return fail(std::move(real).error());
    return std::unique_ptr<platform::Notifier>(
        std::make_unique<BudgetedNotifier>(std::move(*real), budget));
  };
  auto state = folders_.state(folders_.protecting({first, second}), environment);
  start_like_startup(*state);
  ASSERT_TRUE(pause_protection(*state));

  ASSERT_TRUE(resume_protection(*state));
  // No polling here either: the refused folder must have been tried again, after the old engine
  // let go, before the resume returns.
  EXPECT_TRUE(state->protection.unavailable_roots().empty());
  // `value()` throws on an empty slot, so a missing engine fails the test and is not mistaken for
  // one with nothing unwatched.
  EXPECT_TRUE(state->protection.with_engine(
      [](const EngineSlot& engine) { return engine.value().unwatched_roots().empty(); }));
  EXPECT_EQ(state->protection.watcher_start_error(), std::nullopt);
  // The file goes into the folder that was refused at first, and it is written after the resume,
  // so its capture shows that the late watch really works.
  const fs::path late = second / "late.txt";
  write_file(late, "seen by the new engine");
  EXPECT_TRUE(eventually([&] { return versions_of(late) == 1; }));
}

}  // namespace
}  // namespace tidewell::service
