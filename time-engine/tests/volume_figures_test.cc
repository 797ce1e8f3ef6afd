#include "tidewell/engine/volume_figures.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  EXPECT_EQ(figures->second, space->total);
  EXPECT_LE(figures->first, figures->second);
  EXPECT_GT(figures->second, 0u);
}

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
  const struct {
    int failing_call;
    const char* context;
  } cases[] = {{1, "read free space for /data/r\uFFFD"}, {2, "read capacity for /data/r\uFFFD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    int calls = 0;
    const VolumeQuery query = [&](const std::filesystem::path&) -> Result<VolumeSpace> {
      if (++calls == c.failing_call) return fail(Error::io(EIO));
      return VolumeSpace{.free = 1, .available = 1, .total = 2, .cluster_size = 1};
    };
    auto figures = read_volume_figures("/data/r\xFF", query);
    ASSERT_FALSE(figures);
    EXPECT_EQ(figures.error().outermost(), c.context);
    EXPECT_TRUE(figures.error().is_io(EIO));
    EXPECT_EQ(calls, c.failing_call);
  }
}

TEST(VolumeFiguresTest, AMissingPathFailsOnTheFreeSpaceReading) {
  auto figures = read_volume_space("/tidewell-missing-volume/x");
  ASSERT_FALSE(figures);
  EXPECT_EQ(figures.error().chain(),
            "read free space for /tidewell-missing-volume/x: " + Error::io(ENOENT).chain());
  EXPECT_TRUE(figures.error().is_io(ENOENT));
}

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
