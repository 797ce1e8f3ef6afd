/*
 * Pins the stored text form of instants: its fraction widths, the offsets it reads back, what it
 * refuses, and its order. Expected instants are built from calendar fields through a helper,
 * independently of the parser under test. The range tests work at and beyond the ends of the
 * 64-bit nanosecond span.
 */
#include "tidewell/common/time.h"

#include <gtest/gtest.h>

namespace tidewell {
namespace {

namespace chr = std::chrono;

// Does not check the date, so callers must pass a real one.
UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long ns) {
  return UtcTime{chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}} + chr::hours{hh} +
                 chr::minutes{mm} + chr::seconds{ss} + chr::nanoseconds{ns}};
}

TEST(TimeTest, FormatsTheShortestExactFraction) {
  // Covers the widths of none, 3, 6 and 9 digits; 100 needs all nine because it is not a whole
  // microsecond.
  struct Case {
    long long nanos;
    const char* text;
  } cases[] = {
      {0, "2026-12-17T04:05:06+00:00"},
      {120'000'000, "2026-12-17T04:05:06.120+00:00"},
      {1'000, "2026-12-17T04:05:06.000001+00:00"},
      {100, "2026-12-17T04:05:06.000000100+00:00"},
      {999'999'999, "2026-12-17T04:05:06.999999999+00:00"},
      {123'456'000, "2026-12-17T04:05:06.123456+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanos);
    EXPECT_EQ(format_rfc3339(at(2026, 12, 17, 4, 5, 6, c.nanos)), c.text);
  }
  EXPECT_EQ(format_rfc3339(at(1970, 1, 1, 0, 0, 0, 0)), "1970-01-01T00:00:00+00:00");
  // Before the epoch the count is negative, yet the time of day must still count up from midnight.
  EXPECT_EQ(format_rfc3339(at(1900, 2, 28, 23, 59, 59, 0)), "1900-02-28T23:59:59+00:00");
}

TEST(TimeTest, ParsesOffsetsAndFractionsBackToTheSameInstant) {
  const UtcTime t = at(2024, 2, 29, 23, 30, 0, 5'000'000);
  EXPECT_EQ(*parse_rfc3339(format_rfc3339(t)), t);
  // 01:30 on March 1 less two hours is 23:30 on February 29, so the offset crosses a day and a
  // month.
  EXPECT_EQ(*parse_rfc3339("2024-03-01T01:30:00.005+02:00"), t);
  EXPECT_EQ(*parse_rfc3339("2024-02-29T23:30:00.005Z"), t);
  // A negative offset is added back: 22:00 plus 1:30 is 23:30.
  EXPECT_EQ(*parse_rfc3339("2024-02-29T22:00:00.005-01:30"), t);
  EXPECT_EQ(*parse_rfc3339("2024-02-29T23:30:00.000000100Z"), at(2024, 2, 29, 23, 30, 0, 100));
}

TEST(TimeTest, RejectsMalformedText) {
  // A space may separate date and time, so the fourth text fails only for its missing zone. The
  // one with ten fraction digits is refused, not cut to nine.
  for (const char* bad :
       {"", "2024-02-30T00:00:00Z", "2024-02-29T24:00:00Z", "2024-02-29 00:00:00",
        "2024-02-29T00:00:00", "2024-02-29T00:00:00.Z", "2024-02-29T00:00:00.1234567890Z",
        "2024-02-29T00:00:00+0100", "2024-02-29T00:00:00Zjunk", "24-02-29T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_rfc3339(bad));
  }
}

TEST(TimeTest, InstantsBeyondTheNanosecondSpanFailInsteadOfWrapping) {
  // These are well-formed dates, so they must reach the range check and get its message, not the
  // one for invalid text.
  for (const char* far :
       {"2999-01-01T00:00:00+00:00", "1600-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    SCOPED_TRACE(far);
    auto parsed = parse_rfc3339(far);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().root_message(),
              std::string("RFC 3339 date-time out of range: ") + far);
  }
  // Still inside the span, which ends in April of that year.
  EXPECT_TRUE(parse_rfc3339("2262-01-01T00:00:00Z"));
}

TEST(TimeTest, TheEndsOfTheStoredSpanRoundTrip) {
  const struct {
    UtcTime time;
    const char* text;
  } cases[] = {
      {kEarliestUtcTime, "1677-09-22T00:00:00+00:00"},
      {kLatestUtcTime, "2262-04-11T23:47:15.999999999+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.time), c.text);
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << parsed.error().chain();
    EXPECT_EQ(*parsed, c.time);
  }
}

// The first pair compares "+" with "." after equal seconds, the second pair compares the seconds
// digits. Sorting stored texts as plain strings relies on both.
TEST(TimeTest, StoredTextOrdersLikeTheInstants) {
  const UtcTime base = at(2026, 1, 1, 0, 0, 0, 0);
  const std::string a = format_rfc3339(base);
  const std::string b = format_rfc3339(base + chr::milliseconds{1});
  const std::string c = format_rfc3339(base + chr::seconds{1});
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

}  // namespace
}  // namespace tidewell
