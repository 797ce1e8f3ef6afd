/*
 * Checks the arithmetic that sorts versions by age into tiers and buckets, and then the list of
 * versions that thinning would drop. The first tests pin the tier bounds, bucket widths and
 * rounding. A table of small named histories is then written to a store through the fixture, and
 * the candidates that come back are compared by label, in order. A second, independent statement
 * of the rule judges random histories the same way, so a change to the rule has to be made in both
 * places. The last tests break a capture time or an id in the store to show when the call fails as
 * a whole.
 */
#include "retention.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "history_fixture.h"

namespace tidewell::storage::testing {
namespace {

// Covers both sides of each bound: an age of 3,600 s is still tier 0 and 3,601 s is tier 1.
// Negative ages, which come from captures later than now, are tier 0 down to INT64_MIN.
TEST(RetentionTierTest, EachBoundBelongsToTheYoungerTier) {
  const struct {
    int64_t age;
    int tier;
  } cases[] = {
      {INT64_MIN, 0}, {-5, 0},         {0, 0},          {3'600, 0},     {3'601, 1},
      {86'400, 1},    {86'401, 2},     {604'800, 2},    {604'801, 3},   {2'592'000, 3},
      {2'592'001, 4}, {15'552'000, 4}, {15'552'001, 5}, {INT64_MAX, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(retention_tier(c.age), c.tier);
  }
}

// The widths are indexed by tier: none for tier 0, then 30 minutes, 3 hours, 1 day, 7 days and 30
// days. Tier 0 has width 0 because its rows are not put into buckets.
TEST(RetentionTierTest, BucketWidthsPerTier) {
  const int64_t widths[] = {0, 1'800, 10'800, 86'400, 604'800, 2'592'000};
  for (int tier = 0; tier <= 5; ++tier) {
    SCOPED_TRACE(tier);
    EXPECT_EQ(retention_bucket_width(tier), widths[tier]);
  }
}

// Division has to round down, not toward zero as C++ integer division does: -1 / 1,800 would give
// 0 and merge the last half hour before 1970 with the first one after it. In the dated case
// 164,180 * 10,800 is 9,000 s before the given time, which is 12:00.
TEST(RetentionTierTest, BucketsAreEpochAlignedAndRoundDown) {
  const struct {
    int64_t seconds;
    int64_t width;
    int64_t bucket;
  } cases[] = {
      {0, 1'800, 0},
      {1'799, 1'800, 0},
      {1'800, 1'800, 1},
      {-1, 1'800, -1},
      {-1'800, 1'800, -1},
      {-1'801, 1'800, -2},
      {1'773'153'000, 10'800, 164'180},  // 2026-03-10T14:30:00Z in the 12:00 bucket
      {1'713'311'999, 2'592'000, 660},
      {1'713'312'000, 2'592'000, 661},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(retention_bucket(c.seconds, c.width), c.bucket);
  }
}

struct Row {
  const char* label;
  // A number local to the scenario; rows with the same number belong to the same stored file.
  int file;
  const char* captured;  // the time zone is added
  // A marker claims its bucket and can be the file's newest row, but it never counts as the newest
  // payload. Hence in MarkersAndPayloadsInOneBucket M2 stays as the newest row and P1 as the
  // newest payload, while M1 and P0 go.
  bool marker = false;
};

struct Scenario {
  const char* name;
  const char* now;
  std::vector<Row> rows;                // ids grow in this order
  std::vector<const char*> candidates;  // in the order found: by file, newest first
};

// GoogleTest finds this overload through the type's namespace and prints the name for the
// parameter instead of its raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::string utc(const char* text) { return std::string(text) + "+00:00"; }

// Ages follow from now minus the capture time, so moving a scenario's now can shift its rows into
// other tiers. In OlderPayloadInAClaimedBucket the rows of 12:10 and 12:20 are over an hour old
// and share the bucket 12:00 to 12:30; the later one claims it and p1210 is left over. Week
// buckets start on Thursdays because 1970-01-01 was one.
const Scenario kScenarios[] = {
    {"OlderPayloadInAClaimedBucket",
     "2026-03-10T14:30:00",
     {{"p1210", 0, "2026-03-10T12:10:00"},
      {"p1220", 0, "2026-03-10T12:20:00"},
      {"p1420", 0, "2026-03-10T14:20:00"}},
     {"p1210"}},
    {"BucketEdgeSplitsNeighbours",
     "2026-03-10T14:30:00",
     {{"p1200", 0, "2026-03-10T12:00:00"},
      {"p122959", 0, "2026-03-10T12:29:59.999"},
      {"p1230", 0, "2026-03-10T12:30:00"},
      {"newest", 0, "2026-03-10T14:29:00"}},
     {"p1200"}},
    {"TiersNeverCompete",
     "2026-03-10T14:15:00",
     {{"tier2", 0, "2026-03-09T14:14:59"},  // age 86,401, same 30-minute span as tier1
      {"tier1", 0, "2026-03-09T14:15:00"},  // age 86,400
      {"newest", 0, "2026-03-10T14:14:00"}},
     {}},
    {"MarkersAndPayloadsInOneBucket",
     "2026-03-10T14:30:00",
     {{"P0", 0, "2026-03-10T12:01:00"},
      {"P1", 0, "2026-03-10T12:02:00"},
      {"M1", 0, "2026-03-10T12:03:00", true},
      {"M2", 0, "2026-03-10T12:04:00", true}},
     {"M1", "P0"}},
    {"ProtectedRowsClaimTheirBucket",
     "2026-03-10T14:30:00",
     {{"p1210", 0, "2026-03-10T12:10:00"},
      {"p1220", 0, "2026-03-10T12:20:00"},
      {"m1225", 0, "2026-03-10T12:25:00", true}},
     {"p1210"}},
    {"FutureVersionsAreTierZero",
     "2026-03-10T14:30:00",
     {{"past", 0, "2026-03-10T12:10:00"},
      {"future1", 0, "2026-03-10T15:30:00"},
      {"future2", 0, "2026-03-10T16:30:00"}},
     {}},
    {"UnprotectedTierZeroRowsClaimNothing",
     "2026-03-10T14:15:00",
     {{"t1b", 0, "2026-03-10T13:14:58"},
      {"t1a", 0, "2026-03-10T13:14:59"},  // age 3,601: tier 1, same bucket as the tier-0 row
      {"t0", 0, "2026-03-10T13:15:00"},   // age 3,600: tier 0
      {"newest", 0, "2026-03-10T14:14:00"}},
     {"t1b"}},
    {"FractionsOfNowAreDropped",
     "2026-03-10T14:15:00.900",
     {{"t1b", 0, "2026-03-10T13:14:58"},
      {"t1a", 0, "2026-03-10T13:14:59.999"},  // still age 3,601 in whole seconds
      {"newest", 0, "2026-03-10T14:14:00"}},
     {"t1b"}},
    {"EachFileHasItsOwnBuckets",
     "2026-03-10T14:30:00",
     {{"a1210", 0, "2026-03-10T12:10:00"},
      {"a1220", 0, "2026-03-10T12:20:00"},
      {"a_new", 0, "2026-03-10T14:29:00"},
      {"b1215", 1, "2026-03-10T12:15:00"},
      {"b_new", 1, "2026-03-10T14:29:00"}},
     {"a1210"}},
    {"EqualCaptureTimesOrderById",
     "2026-03-10T14:30:00",
     {{"first", 0, "2026-03-10T12:10:00"},
      {"second", 0, "2026-03-10T12:10:00"},
      {"newest", 0, "2026-03-10T14:29:00"}},
     {"first"}},
    {"ThreeHourBuckets",
     "2026-03-10T14:30:00",
     {{"p0600", 0, "2026-03-05T06:00:00"},
      {"p0859", 0, "2026-03-05T08:59:59"},
      {"p0900", 0, "2026-03-05T09:00:00"},
      {"newest", 0, "2026-03-10T14:29:00"}},
     {"p0600"}},
    {"DayBuckets",
     "2026-03-10T14:30:00",
     {{"d20a", 0, "2026-02-20T00:00:00"},
      {"d20b", 0, "2026-02-20T23:59:59"},
      {"d21", 0, "2026-02-21T00:00:00"},
      {"newest", 0, "2026-03-10T14:29:00"}},
     {"d20a"}},
    {"WeekBucketsStartOnThursdays",
     "2026-03-10T14:30:00",
     {{"w04", 0, "2025-12-04T00:00:00"},
      {"w10", 0, "2025-12-10T23:59:59"},
      {"w11", 0, "2025-12-11T00:00:00"},
      {"w17", 0, "2025-12-17T23:59:59"},
      {"newest", 0, "2026-03-10T14:29:00"}},
     {"w11", "w04"}},
    {"ThirtyDayBuckets",
     "2026-03-10T14:30:00",
     {{"m0318", 0, "2024-03-18T00:00:00"},
      {"m0416", 0, "2024-04-16T23:59:59"},
      {"m0417a", 0, "2024-04-17T00:00:00"},
      {"m0417b", 0, "2024-04-17T00:00:05"},
      {"newest", 0, "2026-03-10T14:29:00"}},
     {"m0417a", "m0318"}},
    {"BeforeTheEpoch",
     "1970-01-01T03:00:00",
     {{"a", 0, "1969-12-31T23:59:58"},
      {"b", 0, "1969-12-31T23:59:59.500"},  // -1 s whole: still the bucket before 00:00
      {"c", 0, "1970-01-01T00:00:00"},
      {"newest", 0, "1970-01-01T02:59:00"}},
     {"a"}},
};

// HistoryTest already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would inherit that base a second time.
class RetentionScenarioTest : public HistoryTest, public ::testing::WithParamInterface<Scenario> {};

// Keeps the order of the ids, since the tests compare order as well as content.
std::vector<std::string> labels_of(const std::vector<Uuid>& ids,
                                   const std::map<std::string, std::string>& label_by_id) {
  std::vector<std::string> labels;
  for (const Uuid& id : ids) {
    const auto it = label_by_id.find(id.to_string());
    // An id that no row produced appears as itself, so a mismatch shows it instead of hiding it.
    labels.push_back(it == label_by_id.end() ? id.to_string() : it->second);
  }
  return labels;
}

TEST_P(RetentionScenarioTest, ChoosesExactlyTheThinnedVersions) {
  const Scenario& scenario = GetParam();
  std::map<int, std::string> files;
  std::map<std::string, std::string> label_by_id;
  // Files are added in a pass of their own, once per number, before any version refers to them.
  for (const Row& row : scenario.rows) {
    if (!files.contains(row.file)) files[row.file] = add_file(std::to_string(row.file));
  }
  for (const Row& row : scenario.rows) {
    // Versions are added in table order, which makes the later row the larger id;
    // EqualCaptureTimesOrderById relies on this to have "second" outrank "first".
    label_by_id[add_version(files[row.file], at(utc(row.captured)), row.marker)] = row.label;
  }
  auto candidates = retention_candidates(*store_, at(utc(scenario.now)));
  ASSERT_TRUE(candidates) << candidates.error().chain();
  EXPECT_EQ(labels_of(*candidates, label_by_id),
            std::vector<std::string>(scenario.candidates.begin(), scenario.candidates.end()));
}

// The scenario name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RetentionScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class RetentionTest : public HistoryTest {};

// The rule restated per group: of one file's rows in one tier and bucket only the
// newest survives, besides the file's newest row, its newest payload and every
// row of tier 0.
std::vector<std::string> expected_candidates(
    const std::map<std::string, std::vector<std::tuple<UtcTime, std::string, bool>>>& files,
    UtcTime now) {
  // Rounds down before the epoch too: half a second before 1970 is second -1, not 0.
  const auto seconds = [](UtcTime t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  };
  std::vector<std::string> out;
  // Taken by value, because the rows are sorted in place while the caller's map stays const. The
  // map iterates by file id, which gives the order of files in the result.
  for (auto [file, rows] : files) {
    // Descending tuples put the newest capture first, and among equal times the larger id.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a > b; });
    // The tier is part of the key because each tier has its own width, so equal bucket numbers in
    // two tiers mean different spans.
    std::set<std::pair<int, int64_t>> groups;
    bool payload_seen = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& [captured, id, marker] = rows[i];
      const bool newest_payload = !marker && !payload_seen;
      // Must follow the line that reads the flag and come before the tier 0 skip: a recent payload
      // counts as the newest one, so an older payload gets no protection of its own.
      payload_seen = payload_seen || !marker;
      // Both times are cut to whole seconds before subtracting. With now at 14:15:00.900 and a
      // capture at 13:14:59.999 the age is 3,601 s, tier 1, although the exact difference is only
      // 3,600.901 s.
      const int tier = retention_tier(seconds(now) - seconds(captured));
      // Skipping before the insert keeps tier 0 rows from claiming a bucket that an older tier 1
      // row may share.
      if (tier == 0) continue;
      const int64_t width = retention_bucket_width(tier);
      const bool first_in_group =
          groups.insert({tier, retention_bucket(seconds(captured), width)}).second;
      // Tested after the insert, so a row kept for another reason still claims its bucket and
      // pushes out older rows there.
      if (i == 0 || newest_payload || first_in_group) continue;
      out.push_back(id);
    }
  }
  return out;
}

// The fraction in now makes the rounding to whole seconds matter here as well.
TEST_F(RetentionTest, MatchesTheBucketRuleOnRandomHistories) {
  const UtcTime now = at("2026-03-10T14:30:00.250+00:00");
  // A fixed seed repeats the same number sequence on each run, so a failure can be reproduced.
  std::mt19937_64 random(20260310);
  std::map<std::string, std::vector<std::tuple<UtcTime, std::string, bool>>> files;
  exec("BEGIN");
  for (int f = 0; f < 12; ++f) {
    const std::string file = add_file("r" + std::to_string(f));
    const int versions = 1 + static_cast<int>(random() % 60);
    for (int v = 0; v < versions; ++v) {
      // Ages from 100 s to a year, even on a log scale, a few in the future;
      // some on whole hours so that equal capture times occur.
      const double exponent = 5.0 + static_cast<double>(random() % 5500) / 1000.0;
      // The exponent runs from 5.0 to 10.499 in milliseconds: 10^5 ms is 100 s, and 10^10.499 ms
      // is about 365 days.
      auto age = std::chrono::milliseconds(static_cast<int64_t>(std::pow(10.0, exponent)));
      // The minus binds first and the remainder keeps its sign, so the age lies above -1 hour and
      // at most at 0. An age of 100 s becomes -100 s, a capture 100 s after now.
      if (random() % 10 == 0) age = -age % std::chrono::hours(1);
      UtcTime captured = now - age;
      if (random() % 4 == 0) captured = std::chrono::floor<std::chrono::hours>(captured);
      const bool marker = random() % 5 == 0;
      // Capture times are drawn at random, so the order of insertion does not follow the order of
      // capture.
      files[file].emplace_back(captured, add_version(file, captured, marker), marker);
    }
  }
  exec("COMMIT");
  auto candidates = retention_candidates(*store_, now);
  ASSERT_TRUE(candidates) << candidates.error().chain();
  std::vector<std::string> actual;
  for (const Uuid& id : *candidates) actual.push_back(id.to_string());
  const std::vector<std::string> expected = expected_candidates(files, now);
  // Compares order too: by file id, then newest first within a file.
  EXPECT_EQ(actual, expected);
  EXPECT_GT(expected.size(), 20u);  // the histories exercise thinning at all
}

// Without the third row the 12:10 version would be a candidate, so the failure shows that no
// partial list is returned.
TEST_F(RetentionTest, AnUnparsableCaptureTimeFailsTheWholeCall) {
  const std::string file = add_file("a");
  add_version(file, at("2026-03-10T12:10:00+00:00"));
  add_version(file, at("2026-03-10T12:20:00+00:00"));
  // Written as plain SQL because add_version takes a time that is already parsed and could not
  // store this text.
  exec("INSERT INTO versions VALUES ('00000000-0000-4000-8000-0000000000ff', '" + file +
       "', '/files/a', 'h', 0, NULL, 'yesterday', 0, NULL, NULL, NULL)");
  auto candidates = retention_candidates(*store_, at("2026-03-10T14:30:00+00:00"));
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error().messages().size(), 1u);  // the parser's own error
}

TEST_F(RetentionTest, AnUnparsableCandidateIdFailsTheWholeCall) {
  const std::string file = add_file("a");
  // The later row at 12:20 is the newest and claims the shared bucket, which makes this row the
  // candidate whose id has to be parsed.
  add_version(file, at("2026-03-10T12:10:00+00:00"), false, {}, "not-a-uuid");
  add_version(file, at("2026-03-10T12:20:00+00:00"));
  auto candidates = retention_candidates(*store_, at("2026-03-10T14:30:00+00:00"));
  ASSERT_FALSE(candidates);
  EXPECT_EQ(candidates.error().outermost(), "invalid UUID: not-a-uuid");
}

// The counterpart of the test above: here the bad id belongs to the newest row, which is kept, and
// the 12:10 row is the one candidate.
TEST_F(RetentionTest, AnUnparsableIdThatIsRetainedIsNoError) {
  const std::string file = add_file("a");
  add_version(file, at("2026-03-10T12:10:00+00:00"));
  add_version(file, at("2026-03-10T12:20:00+00:00"), false, {}, "zz-newest");
  auto candidates = retention_candidates(*store_, at("2026-03-10T14:30:00+00:00"));
  ASSERT_TRUE(candidates) << candidates.error().chain();
  EXPECT_EQ(candidates->size(), 1u);
}

}  // namespace
}  // namespace tidewell::storage::testing
