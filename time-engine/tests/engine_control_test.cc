/*
 * Exercises the state that an engine's worker and its callers share, on bare EngineShared objects
 * with no engine started. The pause flag sits in an EngineControl that is handed to EngineShared,
 * while the rescan request and the status texts belong to EngineShared itself. Tests fill the
 * status slots and read them back joined through engine_degraded_reason; the last one does so from
 * two threads at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine_shared.h"

namespace tidewell::engine {
namespace {

using Slots = std::array<std::optional<std::string>, 4>;

// The startup text goes in through the constructor, the other three through set, and an absent
// slot is never touched. So {"start", nullopt, "watch", nullopt} makes a single set call, for
// kWatcher.
std::shared_ptr<EngineShared> shared_with(const Slots& slots) {
  auto engine = std::make_shared<EngineShared>(std::make_shared<EngineControl>(), slots[0]);
  if (slots[1]) engine->status.set(StatusSlot::kCaptureFailure, slots[1]);
  if (slots[2]) engine->status.set(StatusSlot::kWatcher, slots[2]);
  if (slots[3]) engine->status.set(StatusSlot::kCaptureRetry, slots[3]);
  return engine;
}

TEST(EngineStatusTest, DegradedReasonJoinsPresentSlotsInSlotOrder) {
  const struct {
    Slots slots;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{"start", std::nullopt, "watch", std::nullopt}, "start; watch"},
      {{std::nullopt, std::nullopt, std::nullopt, "retry"}, "retry"},
      {{"a", "b", "c", "d"}, "a; b; c; d"},
      {{std::nullopt, "b", std::nullopt, "d"}, "b; d"},
      {{"", std::nullopt, std::nullopt, "d"}, "; d"},  // an empty text is present
  };
  for (const auto& c : cases) {
    const auto engine = shared_with(c.slots);
    // With no slot present the reason is nullopt rather than an empty string, so having a value is
    // itself the sign of degradation.
    EXPECT_EQ(engine_degraded_reason(*engine), c.expected);
  }
}

TEST(EngineStatusTest, SlotsAreReplacedAndCleared) {
  EngineShared engine(std::make_shared<EngineControl>(),
                      "watch root unavailable/degraded at startup: /x");
  engine.status.set(StatusSlot::kCaptureRetry, "Time Engine capture failed: busy");
  // Setting nullopt empties the slot, and the joined reason falls back to the startup text with no
  // separator left behind.
  engine.status.set(StatusSlot::kCaptureRetry, std::nullopt);
  EXPECT_EQ(engine_degraded_reason(engine), "watch root unavailable/degraded at startup: /x");
  engine.status.set_watcher_and_retry("w", "r");
  EXPECT_EQ(engine.status.get(StatusSlot::kWatcher), "w");
  EXPECT_EQ(engine.status.get(StatusSlot::kCaptureRetry), "r");
  engine.status.set_watcher_and_retry(std::nullopt, std::nullopt);
  EXPECT_EQ(engine.status.startup(), "watch root unavailable/degraded at startup: /x");
  EXPECT_EQ(engine_degraded_reason(engine), "watch root unavailable/degraded at startup: /x");
}

TEST(EngineControlTest, PauseAndRescanFlags) {
  auto control = std::make_shared<EngineControl>();
  EXPECT_FALSE(control->paused.load());
  set_engine_paused(*control, true);
  EXPECT_TRUE(control->paused.load());

  EngineShared engine(control);
  EXPECT_FALSE(engine.stop_requested.load());
  EXPECT_FALSE(take_rescan_request(engine));
  request_rescan(engine);
  request_rescan(engine);  // requests in between collapse into one
  // A paused worker does not take the request: it stays set until resumed.
  EXPECT_TRUE(engine.rescan_requested.load());
  set_engine_paused(*control, false);
  // Taking the request also clears it, so the second take finds nothing although two requests were
  // made.
  EXPECT_TRUE(take_rescan_request(engine));
  EXPECT_FALSE(take_rescan_request(engine));
}

TEST(EngineStatusTest, ReadersAndWritersOnTwoThreads) {
  EngineShared engine(std::make_shared<EngineControl>(), "start");
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      engine.status.set(StatusSlot::kCaptureRetry, "retry " + std::to_string(i));
      engine.status.set_watcher_and_retry("w", std::nullopt);
      request_rescan(engine);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto reason = engine_degraded_reason(engine);
    ASSERT_TRUE(reason);
    // The writer never touches the startup text, so whatever the interleaving ("start; retry 0",
    // "start; w", "start; w; retry 1") the reason begins with it. Searching back from position 0
    // can match only there.
    EXPECT_EQ(reason->rfind("start", 0), 0u);
    // The result is ignored because it depends on timing whether a request is pending.
    take_rescan_request(engine);
  }
  writer.join();
}

}  // namespace
}  // namespace tidewell::engine
