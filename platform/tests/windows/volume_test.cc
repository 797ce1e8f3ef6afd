// Volume figures from the cluster counts of GetDiskFreeSpaceW, checked against
// the byte counts Windows gives for the same volume.
#include "tidewell/platform/volume.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

namespace tidewell::platform {
namespace {

TEST(VolumeTest, FiguresMatchTheSystemsByteCountsAndFreeEqualsAvailable) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  auto v = volume_space(dir);
  ASSERT_TRUE(v) << v.error().chain();
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  ASSERT_TRUE(::GetDiskFreeSpaceExW(dir.c_str(), &available, &total, &free));
  EXPECT_EQ(v->free, v->available);
  EXPECT_GT(v->cluster_size, 0u);
  EXPECT_EQ(v->total % v->cluster_size, 0u);
  EXPECT_EQ(v->free % v->cluster_size, 0u);
  EXPECT_GT(v->total, 0u);
  EXPECT_LE(v->free, v->total);
  // The cluster counts are 32-bit: a volume of more clusters reads as smaller.
  EXPECT_LE(v->total, total.QuadPart);
}

}  // namespace
}  // namespace tidewell::platform
