/*
 * Checks two polling helpers: one waits for a condition to hold or a limit to pass, the other for
 * a step counter to move on after a wait. A thread that keeps counting stands for a live worker,
 * and a counter nobody touches for a stuck one.
 */
#include "tidewell/platform/testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tidewell::platform::testing {
namespace {

using namespace std::chrono_literals;

TEST(Eventually, HoldsOnceTheConditionHoldsAndNotBefore) {
  int looks = 0;
  EXPECT_TRUE(eventually([&] { return ++looks == 3; }));
  EXPECT_EQ(looks, 3);
  EXPECT_FALSE(eventually([] { return false; }, 30ms));
}

// A worker that counts its steps until told to stop.
class CountingWorker {
 public:
  CountingWorker()
      : thread_([this] {
          while (!stop_.load()) {
            steps.fetch_add(1);
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~CountingWorker() {
    stop_.store(true);
    thread_.join();
  }
  std::atomic<uint64_t> steps{0};

 private:
  // Declared before thread_, because members are built in order and the new thread reads this flag
  // at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Eventually, AStepEndsAfterTheWaitOnlyWhenTheWorkerTakesTwoMore) {
  {
    CountingWorker worker;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(a_step_ends_after(worker.steps, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  }
  std::atomic<uint64_t> still{7};
  EXPECT_FALSE(a_step_ends_after(still, 0ms, 30ms));
}

}  // namespace
}  // namespace tidewell::platform::testing
