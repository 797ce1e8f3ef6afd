/*
 * Checks how file times outside the representable span are clamped, first in the bare conversion
 * from timespec, then through the functions that report a file's metadata. The second test needs a
 * file system that stores such distant times, so it reads back what was really stored before
 * judging the result.
 */
#include "file_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_times.h"
#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace chr = std::chrono;

constexpr int64_t kYear2500 = 16738272000;        // 2500-06-01T00:00:00Z
constexpr int64_t kYear1000 = -30578774400;       // 1000-12-31T00:00:00Z
// Signed 64-bit nanoseconds reach about 9223372036.85 seconds either way. The ends used here lie
// just inside: the last nanosecond of this second, and below it a whole day, -106751 times 86400
// seconds.
constexpr int64_t kLatestSecond = 9223372035;     // 2262-04-11T23:47:15Z
constexpr int64_t kEarliestSecond = -9223286400;  // 1677-09-22T00:00:00Z

TEST(FileTimeTest, TimesBeyondTheSpanAreClampedToItsNearerEnd) {
  // Nanoseconds count forward even before 1970: second -1 with 999999999 is one nanosecond before
  // the epoch. Likewise kEarliestSecond - 1 with 999999999 misses the span by a single nanosecond
  // and is clamped.
  const struct {
    int64_t sec;
    long nsec;
    UtcTime expected;
  } cases[] = {
      {0, 0, UtcTime{}},
      {1700000000, 123456789, UtcTime{chr::seconds{1700000000} + chr::nanoseconds{123456789}}},
      {-1, 999999999, UtcTime{chr::nanoseconds{-1}}},
      {kLatestSecond, 999999999, kLatestUtcTime},
      {kLatestSecond + 1, 0, kLatestUtcTime},
      {kYear2500, 0, kLatestUtcTime},
      {std::numeric_limits<int64_t>::max(), 999999999, kLatestUtcTime},
      {kEarliestSecond, 0, kEarliestUtcTime},
      {kEarliestSecond, 1, kEarliestUtcTime + chr::nanoseconds{1}},
      {kEarliestSecond - 1, 999999999, kEarliestUtcTime},
      {kYear1000, 0, kEarliestUtcTime},
      {std::numeric_limits<int64_t>::min(), 0, kEarliestUtcTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sec) + "." + std::to_string(c.nsec));
    EXPECT_EQ(utc_time_from_timespec(timespec{c.sec, c.nsec}), c.expected);
  }
}

TEST(FileTimeTest, AFileDatedBeyondTheSpanReportsTheNearerEnd) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::string name = "platform-far-times-" + std::to_string(::getpid());
  const auto far = testing::make_far_time_folder(name);
  const testing::TempFolder fallback("tidewell-platform-far-times");
  const fs::path dir = far ? *far : fallback.path();
  const struct {
    const char* label;
    int64_t sec;
    UtcTime expected;
  } cases[] = {
      {"year 2500", kYear2500, kLatestUtcTime},
      {"year 1000", kYear1000, kEarliestUtcTime},
      {"the first second of 64 bits", std::numeric_limits<int64_t>::min() / 2, kEarliestUtcTime},
  };
  std::string narrowed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir / c.label;
    std::ofstream(file) << "x";
    ASSERT_TRUE(testing::set_modified_time(file, timespec{c.sec, 0}));
    // Reads back what the file system kept, which may differ from the time just set.
    auto raw = testing::raw_modified_time(file);
    ASSERT_TRUE(raw);
    // A file system that narrows times (ext4: 1901 to 2446) may have moved
    // the time back inside the span: then there is no clamp left to see.
    if (raw->tv_sec >= kEarliestSecond && raw->tv_sec <= kLatestSecond) {
      narrowed += std::string(" ") + c.label;
      continue;
    }
    // The same file is asked for by path, without following links and through an open descriptor,
    // as each way must clamp alike.
    auto by_path = stat_path(file);
    ASSERT_TRUE(by_path) << by_path.error().chain();
    EXPECT_EQ(by_path->modified, c.expected);
    auto link_free = lstat_path(file);
    ASSERT_TRUE(link_free) << link_free.error().chain();
    EXPECT_EQ(link_free->modified, c.expected);
    auto opened = open_for_read_with_metadata(file);
    ASSERT_TRUE(opened) << opened.error().chain();
    EXPECT_EQ(opened->metadata.modified, c.expected);
  }
  std::error_code ignored;
  // The far-time folder is not owned by the TempFolder, so it is removed by hand; a failure to do
  // so does not matter to the test.
  fs::remove_all(dir, ignored);
  // Comes after the loop, so that times which were kept have still been checked.
  if (!narrowed.empty()) GTEST_SKIP() << "no file system here keeps these times:" << narrowed;
}

}  // namespace
}  // namespace tidewell::platform
