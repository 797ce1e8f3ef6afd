/*
 * Pins the quota rules as tables: free space to recommended quota, policy to effective quota, and
 * equality of policies. An automatic policy follows the free-space table, a fixed one ignores free
 * space, and an unbounded one has no quota.
 */
#include "tidewell/service/quota.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tidewell::service {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(RecommendedQuota, FollowsTheFreeSpaceTable) {
  struct Case {
    uint64_t available;
    uint64_t quota;
  };
  // Each step is tried at its first byte and at the last byte before the next, so lower bounds are
  // inclusive: 30 GiB less one byte still gives 2 GiB, and 30 GiB gives 5.
  const Case cases[] = {
      {0, 2 * kGiB},           {30 * kGiB - 1, 2 * kGiB},
      {30 * kGiB, 5 * kGiB},   {100 * kGiB - 1, 5 * kGiB},
      {100 * kGiB, 10 * kGiB}, {250 * kGiB - 1, 10 * kGiB},
      {250 * kGiB, 25 * kGiB}, {500 * kGiB - 1, 25 * kGiB},
      {500 * kGiB, 50 * kGiB}, {UINT64_MAX, 50 * kGiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(recommended_quota(c.available), c.quota);
  }
  // Written out in bytes, so a wrong kGiB cannot cancel itself out on both sides.
  EXPECT_EQ(recommended_quota(30 * kGiB), uint64_t{5368709120});
  EXPECT_EQ(recommended_quota(500 * kGiB), uint64_t{53687091200});
}

TEST(EffectiveQuota, FollowsThePolicy) {
  struct Case {
    StoragePolicy policy;
    uint64_t available;
    std::optional<uint64_t> quota;
  };
  // A fixed quota of 0 is a real limit, distinct from the nullopt of an unbounded policy.
  const Case cases[] = {
      {StoragePolicy::automatic(), 0, 2 * kGiB},
      {StoragePolicy::automatic(), 120 * kGiB, 10 * kGiB},
      {StoragePolicy::fixed(0), 900 * kGiB, 0},
      {StoragePolicy::fixed(12345), 0, 12345},
      {StoragePolicy::fixed(UINT64_MAX), 0, UINT64_MAX},
      {StoragePolicy::unbounded(), 0, std::nullopt},
      {StoragePolicy::unbounded(), 900 * kGiB, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(effective_quota(c.policy, c.available), c.quota);
  }
}

TEST(StoragePolicyEquality, ComparesBytesOnlyWhenBothAreFixed) {
  EXPECT_EQ(StoragePolicy::fixed(5), StoragePolicy::fixed(5));
  EXPECT_NE(StoragePolicy::fixed(5), StoragePolicy::fixed(6));
  EXPECT_NE(StoragePolicy::fixed(0), StoragePolicy::automatic());
  EXPECT_NE(StoragePolicy::automatic(), StoragePolicy::unbounded());
  // The stray 7 must not count, as the kind is not fixed.
  EXPECT_EQ((StoragePolicy{StoragePolicy::Kind::kAutomatic, 7}), StoragePolicy::automatic());
}

}  // namespace
}  // namespace tidewell::service
