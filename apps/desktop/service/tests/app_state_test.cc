/*
 * Tests the service's shared state: its starting values, the handover of the engine in and out of
 * its slot, the volume query passed on to engines, and the Guarded wrapper. The engine tests start
 * real engines on a temporary store and tell whether a worker is alive in two ways, by its thread
 * name in the process and by a weak pointer to its control. Starting is asynchronous, so they wait
 * for the name to appear; stopping is expected to be finished on return, so they check that
 * without waiting.
 */
#include "tidewell/service/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_support.h"
#include "tidewell/platform/thread_name.h"

namespace tidewell::service {
namespace {

using testing_support::TempFolder;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Looks for the worker among the process's thread names. The kernel keeps a limited length, so the
// full name is cut the same way before comparing. The search covers the whole process and cannot
// tell one engine's worker from another's.
bool worker_named() {
  const std::string kernel_name =
      engine::TimeEngine::worker_thread_name().substr(0, platform::kKernelThreadNameLength);
  for (const std::string& name : platform::process_thread_names()) {
    if (name == kernel_name) return true;
  }
  return false;
}

bool worker_running() { return worker_named(); }

// The worker names itself once it runs, a moment after the engine's start
// returns; nothing signals that moment, so look until a deadline.
bool worker_starts() {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!worker_named()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A disk of the given size, half of it free.
ServiceEnvironment disk_of(uint64_t total) {
  ServiceEnvironment environment;
  // total is captured by value, since the query outlives this call. A disk of 100 GiB reports 50
  // GiB free.
  environment.volume_query = [total](const fs::path&) -> Result<platform::VolumeSpace> {
    return platform::VolumeSpace{total / 2, total / 2, total, 4096};
  };
  return environment;
}

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "root");
    auto store = storage::open_store(folder_ / "data");
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use store_
    // unchecked.
    ASSERT_TRUE(store) << store.error().chain();
    store_ = *store;
  }

  // Starts an engine on the fixture's store without placing it in state; the caller does that with
  // replace_engine. Each call makes its own control unless the test passes one to watch.
  Result<engine::TimeEngine> start_engine(
      const AppState& state,
      std::shared_ptr<engine::EngineControl> control = std::make_shared<engine::EngineControl>()) {
    return engine::start_time_engine(store_, {folder_ / "root"}, {}, state.data_root,
                                     engine::EngineOptions{}, std::move(control),
                                     engine_environment(state.environment));
  }

  TempFolder folder_;
  // Declared after folder_, so the fixture lets go of the store before the temporary folder is
  // destroyed.
  std::shared_ptr<storage::Store> store_;
};

TEST_F(AppStateTest, StartsWithTheSettingsPauseAndEverythingElseClear) {
  // The pause is the one setting changed from its default, to show that the protection state takes
  // it from the settings.
  AppSettings settings;
  settings.protection_paused = true;
  AppState state(store_, settings, folder_ / "settings.json", folder_ / "data");
  EXPECT_TRUE(state.protection.paused());
  EXPECT_FALSE(state.pending_baseline_restart->load());
  EXPECT_FALSE(state.scan_cancel_requested->load());
  EXPECT_EQ(state.scan_status->get(), ScanStatus{});
  EXPECT_EQ(state.settings.current(), settings);
  EXPECT_FALSE(state.protection.has_engine());
  EXPECT_TRUE(state.protection.unavailable_roots().empty());
  EXPECT_EQ(state.protection.watcher_start_error(), std::nullopt);
  EXPECT_EQ(state.settings.warning(), std::nullopt);
  EXPECT_EQ(state.settings.path(), folder_ / "settings.json");
  EXPECT_EQ(state.data_root, folder_ / "data");
}

TEST_F(AppStateTest, ReplacingTheEngineJoinsTheOldWorkerBeforeReturning) {
  AppState state(store_, AppSettings{}, folder_ / "settings.json", folder_ / "data",
                 disk_of(100 * kGiB));
  // The worker thread holds the engine's control until its thread function
  // returns: the control outlives a worker that is still stopping.
  auto first_control = std::make_shared<engine::EngineControl>();
  // A weak pointer, and the strong one is moved away below, so the test itself does not keep the
  // control alive.
  const std::weak_ptr<engine::EngineControl> watched_first = first_control;
  auto first = start_engine(state, std::move(first_control));
  ASSERT_TRUE(first) << first.error().chain();
  state.protection.replace_engine(std::move(*first));
  EXPECT_TRUE(state.protection.has_engine());
  EXPECT_TRUE(worker_starts());
  EXPECT_FALSE(watched_first.expired());

  auto second = start_engine(state);
  ASSERT_TRUE(second) << second.error().chain();
  state.protection.replace_engine(std::move(*second));
  // The thread name would not do here, as the second engine's worker may already carry the same
  // one. The expired pointer shows that the first worker has let go of its control.
  EXPECT_TRUE(watched_first.expired()) << "the old worker still runs after the replacement";
  EXPECT_TRUE(state.protection.has_engine());

  // An empty value stops the engine without a successor, so the name must be gone as soon as the
  // call returns.
  state.protection.replace_engine(std::nullopt);
  EXPECT_FALSE(state.protection.has_engine());
  EXPECT_FALSE(worker_running());
}

TEST_F(AppStateTest, TakingTheEngineLeavesTheSlotEmptyAndTheCallerStopsIt) {
  AppState state(store_, AppSettings{}, folder_ / "settings.json", folder_ / "data",
                 disk_of(100 * kGiB));
  auto engine = start_engine(state);
  ASSERT_TRUE(engine) << engine.error().chain();
  state.protection.replace_engine(std::move(*engine));
  // Without this wait the worker might not have its name yet, and the check inside the block could
  // fail while it is running.
  ASSERT_TRUE(worker_starts());
  {
    // The block sets the lifetime: the engine leaves the slot but runs on until taken is destroyed
    // at the closing brace, which stops the worker.
    std::optional<engine::TimeEngine> taken = state.protection.take_engine();
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(state.protection.has_engine());
    EXPECT_TRUE(worker_running());
  }
  EXPECT_FALSE(worker_running());
}

TEST_F(AppStateTest, EnginesReadTheServicesVolumeQuery) {
  AppState state(store_, AppSettings{}, folder_ / "settings.json", folder_ / "data",
                 disk_of(20 * kGiB));
  const engine::EngineEnvironment environment = engine_environment(state.environment);
  const auto figures = environment.read_volume_space(folder_.path());
  ASSERT_TRUE(figures) << figures.error().chain();
  // The fake disk of 20 GiB is half free, so these figures can only match if the engine's
  // environment asks the service's query.
  EXPECT_EQ(*figures, (engine::VolumeFigures{10 * kGiB, 20 * kGiB}));
  const auto direct = state.environment.volume_query(folder_.path());
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->total, 20 * kGiB);
}

TEST(Guarded, ExchangeHandsBackThePreviousValue) {
  Guarded<std::optional<std::string>> text;
  EXPECT_EQ(text.exchange(std::string("a")), std::nullopt);
  EXPECT_EQ(text.exchange(std::nullopt), std::optional<std::string>("a"));
  text.set(std::string("b"));
  // The callback gets a reference to the guarded value itself; "b" has size 1.
  EXPECT_EQ(text.with([](std::optional<std::string>& value) { return value->size(); }), 1u);
  EXPECT_EQ(text.get(), std::optional<std::string>("b"));
}

}  // namespace
}  // namespace tidewell::service
