// Whole engines with the real notifier, a real store and real time: each story
// is done to a protected folder and the store must end up telling it. Waits are
// bounded; only a failing test waits them out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_end_to_end_support.h"
#include "tidewell/storage/capture.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::a_step_ends_after;
using testing_support::EngineEndToEndTest;
using testing_support::eventually;
using testing_support::hash_of;
using testing_support::history_of;
using testing_support::live_paths;
using testing_support::StoreFolders;
using testing_support::write_file;

TEST_F(EngineEndToEndTest, QuickRewritesEndAsOneVersionAfterTheFileSettles) {
  start();
  std::string content;
  UtcTime last_write;
  for (int i = 0; i < 6; ++i) {
    content = "version " + std::to_string(i) + std::string(static_cast<size_t>(i) * 100, 'x');
    // Read before the write: a loaded machine may oversleep below, and the
    // capture must still come a quiet period after this instant.
    last_write = utc_now();
    write_file(in("doc.txt"), content);
    std::this_thread::sleep_for(50ms);
  }

  ASSERT_TRUE(eventually([&] { return versions_of(in("doc.txt")) == 1; }));
  // Nothing more may follow, not even once the engine has looked again.
  ASSERT_TRUE(a_step_ends_after(control_->passes, 500ms));
  const auto history = history_of(*folders_.store, in("doc.txt"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.front().file_hash, hash_of(content));
  // Not before the quiet period and two looks; about a second after the write.
  const auto delay = history.front().captured_at - last_write;
  EXPECT_GE(delay, 750ms);
  RecordProperty(
      "capture_delay_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
}

TEST_F(EngineEndToEndTest, ARenameKeepsOneHistory) {
  start();
  write_file(in("a.txt"), "renamed later");
  ASSERT_TRUE(eventually([&] { return versions_of(in("a.txt")) == 1; }));
  const auto id = history_of(*folders_.store, in("a.txt")).front().logical_file_id;

  fs::rename(in("a.txt"), in("b.txt"));
  ASSERT_TRUE(eventually([&] { return live_paths(*folders_.store) == std::vector{in("b.txt")}; }));
  const auto history = history_of(*folders_.store, in("b.txt"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.front().logical_file_id, id);
}

TEST_F(EngineEndToEndTest, ASafeSaveByRenameAddsAVersionToTheSavedFile) {
  start();
  write_file(in("doc.txt"), "first draft");
  ASSERT_TRUE(eventually([&] { return versions_of(in("doc.txt")) == 1; }));

  write_file(in("doc.txt.new"), "second draft");
  fs::rename(in("doc.txt.new"), in("doc.txt"));
  ASSERT_TRUE(eventually([&] { return versions_of(in("doc.txt")) == 2; }));
  EXPECT_EQ(history_of(*folders_.store, in("doc.txt")).front().file_hash, hash_of("second draft"));
  EXPECT_THAT(live_paths(*folders_.store), ElementsAre(in("doc.txt")));
}

TEST_F(EngineEndToEndTest, ADeletionLeavesADeletionMarker) {
  start();
  write_file(in("a.txt"), "deleted later");
  ASSERT_TRUE(eventually([&] { return versions_of(in("a.txt")) == 1; }));
  fs::remove(in("a.txt"));
  ASSERT_TRUE(eventually([&] { return newest_is_marker(in("a.txt")); }));
  EXPECT_EQ(versions_of(in("a.txt")), 2u);
}

TEST_F(EngineEndToEndTest, AChangeWhilePausedIsCapturedAfterTheResume) {
  start();
  set_engine_paused(*control_, true);
  write_file(in("a.txt"), "written while paused");
  // Long enough for the quiet period and two looks, had the engine not paused,
  // and then a whole pass of the engine.
  ASSERT_TRUE(a_step_ends_after(control_->passes, 1500ms));
  EXPECT_EQ(versions_of(in("a.txt")), 0u);

  set_engine_paused(*control_, false);
  EXPECT_TRUE(eventually([&] { return versions_of(in("a.txt")) == 1; }));
}

TEST_F(EngineEndToEndTest, AFileDeletedWhileNoEngineRanIsMarkedByTheStartsRescan) {
  write_file(in("a.txt"), "captured by an earlier run");
  ASSERT_TRUE(storage::capture_version(*folders_.store, in("a.txt")));
  fs::remove(in("a.txt"));

  start();
  request_rescan(*engine_);
  EXPECT_TRUE(eventually([&] { return newest_is_marker(in("a.txt")); }));
}

TEST_F(EngineEndToEndTest, AChangeJustBeforeTheStopIsCapturedByTheFlush) {
  start();
  write_file(in("late.txt"), "written just before the stop");
  std::this_thread::sleep_for(100ms);
  engine_.reset();
  EXPECT_EQ(versions_of(in("late.txt")), 1u);
}

TEST_F(EngineEndToEndTest, AChangeAtTheMomentOfTheStopIsCapturedByTheFlush) {
  start();
  write_file(in("last.txt"), "written as the stop begins");
  // No wait: the notifier hands over what the kernel still holds as it stops.
  engine_.reset();
  EXPECT_EQ(versions_of(in("last.txt")), 1u);
}

TEST_F(EngineEndToEndTest, ARootThatDisappearsLeavesItsTrackedFilesAlone) {
#ifdef _WIN32
  if (platform::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps a deleted folder's name while the notifier holds it open";
  }
#endif
  start();
  write_file(in("a.txt"), "a");
  write_file(in("sub/b.txt"), "b");
  ASSERT_TRUE(eventually([&] { return live_paths(*folders_.store).size() == 2; }));

  fs::remove_all(folders_.root);  // as an unplugged drive would, with its files
  ASSERT_TRUE(eventually([&] {
    auto reason = engine_degraded_reason(*engine_);
    return reason && reason->find("scan " + folders_.root.string() + ": ") != std::string::npos;
  })) << engine_degraded_reason(*engine_).value_or("no degradation");
  EXPECT_THAT(*engine_degraded_reason(*engine_), HasSubstr("recovery scan degraded"));
  // The removals reported for the files wait for their root, requeued, pass
  // after pass.
  ASSERT_TRUE(a_step_ends_after(control_->passes, 2s));
  EXPECT_THAT(live_paths(*folders_.store), ElementsAre(in("a.txt"), in("sub/b.txt")));
  EXPECT_FALSE(newest_is_marker(in("a.txt")));
  EXPECT_FALSE(newest_is_marker(in("sub/b.txt")));
}

}  // namespace
}  // namespace tidewell::engine
