#include "tidewell/platform/thread_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tidewell::platform {
namespace {

using ::testing::Contains;
using ::testing::Not;

// A thread named with a long name shows its first 15 characters to the
// kernel while it runs, and the name is gone once it has ended.
TEST(ThreadName, TheKernelKeepsTheFirstFifteenCharacters) {
  std::promise<void> named;
  std::promise<void> finish;
  std::thread thread([&] {
    name_current_thread("tidewell-thread-name-test");
    named.set_value();
    finish.get_future().wait();
  });
  named.get_future().wait();
  EXPECT_THAT(process_thread_names(), Contains("tidewell-thread"));
  finish.set_value();
  thread.join();
  EXPECT_THAT(process_thread_names(), Not(Contains("tidewell-thread")));
}

TEST(ThreadName, AShortNameIsKeptWhole) {
  std::promise<void> named;
  std::promise<void> finish;
  std::thread thread([&] {
    name_current_thread("tw-short");
    named.set_value();
    finish.get_future().wait();
  });
  named.get_future().wait();
  EXPECT_THAT(process_thread_names(), Contains("tw-short"));
  finish.set_value();
  thread.join();
}

}  // namespace
}  // namespace tidewell::platform
