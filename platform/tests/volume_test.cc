/*
 * Compares the figures for a volume with a direct statvfs call and checks that a failure keeps its
 * errno. Free space is not held against that second call, since other programs may change it in
 * between.
 */
#include "tidewell/platform/volume.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace tidewell::platform {
namespace {

TEST(VolumeTest, FiguresMatchStatvfsAndFreeEqualsAvailable) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  auto v = volume_space(dir);
  ASSERT_TRUE(v) << v.error().chain();
  struct statvfs st;
  ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
  EXPECT_EQ(v->free, v->available);
  EXPECT_EQ(v->cluster_size, st.f_frsize);
  // Blocks are counted in units of f_frsize, not f_bsize.
  EXPECT_EQ(v->total, st.f_blocks * st.f_frsize);
  EXPECT_GT(v->total, 0u);
  EXPECT_LE(v->free, v->total);
  EXPECT_EQ(v->free % v->cluster_size, 0u);
}

TEST(VolumeTest, MissingPathIsTheSystemError) {
  auto v = volume_space("/nonexistent-tidewell-volume/x");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is_io(ENOENT));
}

}  // namespace
}  // namespace tidewell::platform
