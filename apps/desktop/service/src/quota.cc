/*
 * Turns a storage policy and a volume's available bytes into a quota in bytes, where no value
 * means no limit.
 */
#include "tidewell/service/quota.h"

namespace tidewell::service {

namespace {
constexpr uint64_t kGiB = uint64_t{1} << 30;
}  // namespace

uint64_t recommended_quota(uint64_t available_bytes) {
  // Each bound is exclusive: 29 GiB available gives 2 GiB, exactly 30 GiB gives 5 GiB.
  if (available_bytes < 30 * kGiB) return 2 * kGiB;
  if (available_bytes < 100 * kGiB) return 5 * kGiB;
  if (available_bytes < 250 * kGiB) return 10 * kGiB;
  if (available_bytes < 500 * kGiB) return 25 * kGiB;
  return 50 * kGiB;
}

std::optional<uint64_t> effective_quota(const StoragePolicy& policy, uint64_t available_bytes) {
  switch (policy.kind) {
    case StoragePolicy::Kind::kAutomatic:
      return recommended_quota(available_bytes);
    case StoragePolicy::Kind::kFixedBytes:
      return policy.fixed_bytes;
    case StoragePolicy::Kind::kUnboundedWithSafetyReserve:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tidewell::service
