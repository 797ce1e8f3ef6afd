/*
 * Pins down how a failed capture is judged: whether another attempt can help, whether a rename was
 * refused because its target is tracked, and how long to wait before the next try. The errors are
 * built by hand and the delays come from plain arguments, so no store, file or clock is involved.
 * Both classification tests hold that the errno or condition decides, not the wording.
 */
#include "retry_policy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;

// The two quota rows show where the line runs. An estimate of 11 against a quota of 10 can never
// fit, so retrying is pointless; used=1 estimate=2 quota=2 fits once older data makes room, so it
// stays retryable.
TEST(NonRetryableCaptureErrorTest, ByRootKindAndCondition) {
  const struct {
    const char* name;
    // Some rows wrap the error in one or two contexts, so the check must reach the root: EILSEQ
    // under "b" and "a" still counts.
    Error error;
    // True means the change is given up at once; false leaves it to the retry schedule.
    bool expected;
  } cases[] = {
      {"is a directory", Error::io(EISDIR).context("open /r/d"), true},
      {"invalid input", Error::io(EINVAL), true},
      {"invalid data", Error::io(EILSEQ).context("a").context("b"), true},
      {"unsupported", Error::io(EOPNOTSUPP), true},
      {"not implemented", Error::io(ENOSYS), true},
      {"missing file", Error::io(ENOENT).context("open /r/f"), false},
      {"denied", Error::io(EACCES), false},
      {"disk full", Error::io(ENOSPC), false},
      {"busy database", Error::sqlite(5, "database is locked"), false},
      {"larger than the quota",
       Error::condition(Condition::kEstimateExceedsQuota,
                        "Time Engine snapshot estimate 11 exceeds quota 10"),
       true},
      {"rename conflict",
       Error::condition(Condition::kRenameTargetTracked, "rename target is already tracked: /r/b"),
       true},
      {"quota full",
       Error::condition(Condition::kQuotaCannotMakeRoom,
                        "Time Engine quota cannot make room: used=1 estimate=2 quota=2"),
       false},
      {"reserve",
       Error::condition(Condition::kSafetyReserveReached,
                        "Time Engine safety reserve reached: free=1 reserve=2 estimate=3"),
       false},
      {"missing path", Error::condition(Condition::kPathMissing, "path does not exist: /r/f"),
       false},
      {"changed while read",
       Error::condition(Condition::kSourceChanged,
                        "source changed while snapshot was being captured: /r/f"),
       false},
      {"not a regular file",
       Error::condition(Condition::kNotRegularFile, "snapshot source is not a regular file"),
       false},
      {"escapes the root",
       Error::condition(Condition::kPathEscapesRoot, "path escapes filesystem root: /.."), false},
      // A context says where the condition arose; the condition stays what it is.
      {"condition under a context",
       Error::condition(Condition::kRenameTargetTracked, "rename target is already tracked: /r/b")
           .context("apply change"),
       true},
      // Words alone decide nothing: only the code that made the condition says
      // what it is.
      {"the words without the condition",
       Error::message("Time Engine snapshot estimate 11 exceeds quota 10"), false},
      {"the words as a context", Error::io(ENOENT).context("exceeds quota"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_non_retryable_capture_error(c.error), c.expected);
  }
}

TEST(TrackedTargetRefusalTest, IsTheConditionNotTheWords) {
  EXPECT_TRUE(is_tracked_target_refusal(
      Error::condition(Condition::kRenameTargetTracked, "rename target is already tracked: /r/b")));
  // The same text as above but no condition attached, so matching on words would fail here.
  EXPECT_FALSE(is_tracked_target_refusal(Error::message("rename target is already tracked: /r/b")));
  // EEXIST is close in meaning, yet it comes from the system and is not this condition.
  EXPECT_FALSE(is_tracked_target_refusal(Error::io(EEXIST)));
}

// The delay is base * 2^(attempt - 1), limited to the cap: 500 ms at attempt 6 gives 16 s, while
// attempt 7 would give 32 s and is cut to 30 s.
TEST(RetryDelayTest, DoublesFromTheBaseUpToTheCap) {
  const struct {
    std::chrono::nanoseconds base;
    // With the cap at the maximum, a row exposes the multiplier limit or the overflow result
    // itself. 1000000 hours is 3.6e18 ns, so a factor of 4 already exceeds a signed 64-bit count.
    std::chrono::nanoseconds cap;
    uint8_t attempt;
    std::chrono::nanoseconds expected;
  } cases[] = {
      // The defaults: 0.5, 1, 2, 4, 8, 16 s for failures 1 to 6.
      {500ms, 30s, 1, 500ms},
      {500ms, 30s, 2, 1s},
      {500ms, 30s, 3, 2s},
      {500ms, 30s, 4, 4s},
      {500ms, 30s, 5, 8s},
      {500ms, 30s, 6, 16s},
      {500ms, 30s, 7, 30s},
      // Base 1 s: 1, 2, 4, 8, 16, then the cap.
      {1s, 30s, 5, 16s},
      {1s, 30s, 6, 30s},
      {1s, 30s, 7, 30s},
      // The multiplier stops at 2^31 from the 32nd failure on.
      {1ns, std::chrono::nanoseconds::max(), 32, std::chrono::nanoseconds(1ll << 31)},
      {1ns, std::chrono::nanoseconds::max(), 255, std::chrono::nanoseconds(1ll << 31)},
      // An overflowing product is the largest duration, so the cap holds.
      {std::chrono::hours(1000000), 30s, 255, 30s},
      {std::chrono::hours(1000000), std::chrono::nanoseconds::max(), 255,
       std::chrono::nanoseconds::max()},
      // attempt 0 cannot come from a counter, but must not shift negatively.
      {500ms, 30s, 0, 500ms},
  };
  for (const auto& c : cases) {
    // std::to_string promotes the uint8_t to int, so the attempt prints as a number, not a
    // character.
    SCOPED_TRACE(std::to_string(c.base.count()) + "ns attempt " + std::to_string(c.attempt));
    EXPECT_EQ(retry_delay(c.base, c.cap, c.attempt), c.expected);
  }
}

}  // namespace
}  // namespace tidewell::engine
