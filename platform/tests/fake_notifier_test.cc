/*
 * Drives the fake notifier in two ways: through a control whose factory makes notifiers, and
 * standalone. A test scripts failures, hands over a callback and pushes results, which arrive in
 * that callback during the push. The control stays usable when a notifier is destroyed, counts
 * those made and alive, and sends each push to the newest one still living.
 */
#include "tidewell/platform/testing/fake_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;

WatchEvent created(const fs::path& path) {
  WatchEvent event;
  event.kind = WatchEventKind::kCreated;
  event.paths = {path};
  return event;
}

TEST(FakeNotifierTest, RecordsRootsFailsOnRequestAndDeliversSynchronously) {
  auto control = testing::FakeNotifierControl::create();
  // Failures are set per path before the watch: "/a" succeeds while these two fail, each with its
  // own errno.
  control->fail_watch("/missing", ENOENT);
  control->fail_watch("/full", ENOSPC);
  std::vector<Result<WatchEvent>> got;
  // The callback holds got by reference, so got is declared first and outlives the notifier.
  auto made = control->factory()([&](Result<WatchEvent> r) { got.push_back(std::move(r)); });
  ASSERT_TRUE(made);
  std::unique_ptr<Notifier> notifier = std::move(*made);
  EXPECT_EQ(control->notifiers_made(), 1u);
  EXPECT_EQ(control->notifiers_alive(), 1u);

  EXPECT_TRUE(notifier->watch("/a"));
  auto missing = notifier->watch("/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io(ENOENT));
  auto full = notifier->watch("/full");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_io(ENOSPC));
  // inotify reports an exhausted watch limit as ENOSPC, which reads like a full disk; the message
  // must therefore name the setting concerned.
  EXPECT_NE(full.error().outermost().find("max_user_watches"), std::string::npos);
  // A refused root counts as a call but not as watched, so the two lists differ by the two
  // failures.
  EXPECT_EQ(control->watched_roots(), (std::vector<fs::path>{"/a"}));
  EXPECT_EQ(control->watch_calls(), (std::vector<fs::path>{"/a", "/missing", "/full"}));

  control->clear_watch_failure("/missing");
  EXPECT_TRUE(notifier->watch("/missing"));

  // Delivered before push returns, on the pushing thread.
  EXPECT_TRUE(control->push(created("/a/f")));
  // Stops here if nothing arrived, because got is indexed below.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(control->push_error(Error::message("boom")));
  EXPECT_TRUE(control->push_overflow());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->paths[0], "/a/f");
  EXPECT_EQ(got[1].error().outermost(), "boom");
  EXPECT_TRUE(got[2]->need_rescan);
  EXPECT_EQ(got[2]->kind, WatchEventKind::kOther);

  notifier.reset();
  EXPECT_EQ(control->notifiers_alive(), 0u);
  // With no notifier alive, push returns false and the callback does not run, so got stays at 3.
  EXPECT_FALSE(control->push(created("/a/g")));
  EXPECT_EQ(got.size(), 3u);

  control->fail_start(Error::message("no inotify"));
  auto refused = control->factory()([](Result<WatchEvent>) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "no inotify");
  // nullopt lifts the start failure, and the next factory call succeeds again.
  control->fail_start(std::nullopt);
  EXPECT_TRUE(control->factory()([](Result<WatchEvent>) {}));
}

TEST(FakeNotifierTest, PushesGoToTheNewestLiveNotifier) {
  auto control = testing::FakeNotifierControl::create();
  int first_calls = 0;
  int second_calls = 0;
  auto first = control->factory()([&](Result<WatchEvent>) { ++first_calls; });
  auto second = control->factory()([&](Result<WatchEvent>) { ++second_calls; });
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(control->push(created("/x")));
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(first_calls, 0);

  // As when an engine is replaced: the old one's notifier outlives the new one.
  second->reset();
  // With the newer notifier gone the push falls back to the first, whose count goes from 0 to 1.
  EXPECT_TRUE(control->push(created("/x")));
  EXPECT_EQ(first_calls, 1);
  // Destroyed notifiers still count as made.
  EXPECT_EQ(control->notifiers_made(), 2u);
}

TEST(FakeNotifierTest, DestructionWaitsForADeliveryInProgress) {
  auto control = testing::FakeNotifierControl::create();
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  auto made = control->factory()([&](Result<WatchEvent>) {
    // The flags bracket the sleep: a reset that did not wait for the callback would come back
    // while finished is still false.
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  ASSERT_TRUE(made);
  std::unique_ptr<Notifier> notifier = std::move(*made);
  std::thread pusher([&] { control->push(created("/x")); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(inside) << "the push never reached the callback";
  // Called while the pusher is inside the callback, or just after it, so it must wait out the rest
  // of the sleep.
  notifier.reset();
  // Once the notifier is gone its callback has returned and runs no more.
  EXPECT_TRUE(finished);
  pusher.join();
}

TEST(FakeNotifierTest, StandaloneFakePushesToItsCallback) {
  int calls = 0;
  testing::FakeNotifier fake([&](Result<WatchEvent>) { ++calls; });
  fake.fail_watch("/x", EACCES);
  auto refused = fake.watch("/x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_io(EACCES));
  EXPECT_TRUE(fake.watch("/y"));
  EXPECT_EQ(fake.watched_roots(), (std::vector<fs::path>{"/y"}));
  fake.push(WatchEvent{});
  fake.push_error(Error::io(EIO));
  // One event and one error make 2: both use the same callback, and the refused watch did not call
  // it.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tidewell::platform
