/*
 * Checks how the free and total bytes of the volume holding a path are read, given back as a pair
 * with free first. Some tests ask the real file system, where the results can only be compared
 * with another reading or bounded. The others pass a made-up query, which fixes which of two
 * successive readings supplies which number and what an error says when either one fails. The last
 * test ties the real reader to a default capture policy.
 */
#include "tidewell/engine/volume_figures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "capture_policy.h"

namespace tidewell::engine {
namespace {

TEST(VolumeFiguresTest, FreeAndTotalOfTheVolume) {
  const std::filesystem::path dir(::testing::TempDir());
  auto figures = read_volume_space(dir);
  ASSERT_TRUE(figures) << figures.error().chain();
  auto space = volume_space(dir);
  ASSERT_TRUE(space);
  EXPECT_EQ(space->free, space->available);
  // The total is compared exactly, but the free figure only against the total, because other
  // processes can change it between two readings.
  EXPECT_EQ(figures->second, space->total);
  EXPECT_LE(figures->first, figures->second);
  EXPECT_GT(figures->second, 0u);
}

// The two calls answer differently, so the result shows its sources: the first gives 8 available
// of 100, the second 9 of 200, and the pair must be 8 and 200. The 7 in free must not appear.
TEST(VolumeFiguresTest, TakesAvailableFromTheFirstReadingAndTotalFromTheSecond) {
  uint64_t calls = 0;
  const VolumeQuery query = [&](const std::filesystem::path&) -> Result<VolumeSpace> {
    ++calls;
    return VolumeSpace{.free = 7, .available = 7 + calls, .total = 100 * calls, .cluster_size = 1};
  };
  auto figures = read_volume_figures("/data", query);
  ASSERT_TRUE(figures);
  EXPECT_EQ(*figures, (VolumeFigures{8, 200}));
  EXPECT_EQ(calls, 2u);
}

TEST(VolumeFiguresTest, EachReadingNamesItsOwnFailure) {
  // A name that is not text is shown with U+FFFD for each byte that is not
  // UTF-8: on Linux the byte itself, on Windows the three bytes an unpaired
  // surrogate has in a path's byte form.
#ifdef _WIN32
  const std::filesystem::path data = L"/data/r\xD800";
  const std::string shown = "/data/r\uFFFD\uFFFD\uFFFD";
#else
  const std::filesystem::path data = "/data/r\xFF";
  const std::string shown = "/data/r\uFFFD";
#endif
  const struct {
    int failing_call;
    std::string context;
  } cases[] = {{1, "read free space for " + shown}, {2, "read capacity for " + shown}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    int calls = 0;
    const VolumeQuery query = [&](const std::filesystem::path&) -> Result<VolumeSpace> {
      if (++calls == c.failing_call) return fail(Error::io(EIO));
      return VolumeSpace{.free = 1, .available = 1, .total = 2, .cluster_size = 1};
    };
    auto figures = read_volume_figures(data, query);
    ASSERT_FALSE(figures);
    EXPECT_EQ(figures.error().outermost(), c.context);
    EXPECT_TRUE(figures.error().is_io(EIO));
    // A failed first reading ends the work after one call. The second reading is made only once
    // the first has succeeded.
    EXPECT_EQ(calls, c.failing_call);
  }
}

#ifndef _WIN32
// On Windows a missing folder's volume is its drive's: its figures are read.
TEST(VolumeFiguresTest, AMissingPathFailsOnTheFreeSpaceReading) {
  auto figures = read_volume_space("/tidewell-missing-volume/x");
  ASSERT_FALSE(figures);
  EXPECT_EQ(figures.error().chain(),
            "read free space for /tidewell-missing-volume/x: " + Error::io(ENOENT).chain());
  EXPECT_TRUE(figures.error().is_io(ENOENT));
}
#endif

// A default policy must hold a callable reader, since calling an empty std::function throws, while
// its store and quota stay unset.
TEST(VolumeFiguresTest, CapturePolicyReadsTheVolumeByDefault) {
  CapturePolicy policy;
  ASSERT_TRUE(policy.read_volume_space);
  auto figures = policy.read_volume_space(::testing::TempDir());
  ASSERT_TRUE(figures) << figures.error().chain();
  EXPECT_EQ(figures->second, volume_space(::testing::TempDir())->total);
  EXPECT_EQ(policy.store, nullptr);
  EXPECT_FALSE(policy.quota_bytes.has_value());
}

}  // namespace
}  // namespace tidewell::engine
