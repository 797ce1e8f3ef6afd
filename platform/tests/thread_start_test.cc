/*
 * Checks a helper that starts a named thread and settles what happens when an exception leaves its
 * body. With a reporter the thread ends alone and the reporter gets the text; without one the text
 * goes to the log and the process exits with status 1. Tests that read what a body or a reporter
 * wrote join the thread first, since the join orders those writes before the reads.
 */
#include "tidewell/platform/thread_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tidewell/platform/standard_error_log.h"
#include "tidewell/platform/testing/recorded_log.h"

namespace tidewell::platform {
namespace {

using ::testing::IsEmpty;
using testing::RecordedLog;

TEST(ThreadStart, TheBodyRunsUnderTheThreadsName) {
  std::string seen;
  std::thread thread = start_thread("tw-start-test", Log(), [&] { seen = current_thread_name(); });
  thread.join();
  // At 13 characters the name is within the kernel's limit of 15 and comes back uncut.
  EXPECT_EQ(seen, "tw-start-test");
}

TEST(ThreadStart, AMoveOnlyBodyIsTakenWhole) {
  auto owned = std::make_unique<int>(7);
  int seen = 0;
  // The captured unique_ptr makes the lambda impossible to copy, so this would not compile if the
  // body were kept in a std::function.
  std::thread thread =
      start_thread("tw-move-only", Log(), [&seen, owned = std::move(owned)] { seen = *owned; });
  thread.join();
  EXPECT_EQ(seen, 7);
}

std::exception_ptr thrown_nested() {
  try {
    try {
      throw std::runtime_error("inner cause");
    } catch (...) {
      // Has to be called inside the inner handler, because it stores the exception being handled
      // there in the new one.
      std::throw_with_nested(std::runtime_error("outer step"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ThreadStart, AnExceptionsChainNamesEveryNestedText) {
  struct Case {
    std::exception_ptr error;
    std::string chain;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(std::runtime_error("lone")), "lone"},
      {thrown_nested(), "outer step: inner cause"},
      {std::make_exception_ptr(42), "an exception that is not a std::exception"},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(exception_chain(c.error), c.chain);
}

// A thread the program can do without ends alone: its reporter has the
// reason, the log is left to the reporter, and the process goes on.
TEST(ThreadStart, AThreadWithAReporterEndsAloneAndHandsOverTheReason) {
  const RecordedLog recorded;
  std::optional<std::string> reason;
  std::thread thread = start_thread(
      "tw-ends-alone", recorded.log(), [] { throw std::runtime_error("figures exploded"); },
      [&](const std::string& why) { reason = why; });
  thread.join();
  EXPECT_EQ(reason, "figures exploded");
  EXPECT_THAT(recorded.entries(), IsEmpty());
}

// Any other thread ends the program, after one line in the log with the chain.
TEST(ThreadStartDeathTest, AThreadWithoutAReporterEndsTheProgramWithItsChain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text is searched for in the child's standard error, so the time and level before it need
  // no pattern.
  EXPECT_EXIT(
      {
        std::thread thread = start_thread("tw-dies", standard_error_log(), [] {
          try {
            throw std::runtime_error("disk gone");
          } catch (...) {
            std::throw_with_nested(std::runtime_error("write the log"));
          }
        });
        thread.join();
      },
      ::testing::ExitedWithCode(1), "tw-dies thread stopped: write the log: disk gone");
}

}  // namespace
}  // namespace tidewell::platform
