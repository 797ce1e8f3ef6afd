#include "retry_policy.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace tidewell::engine {

namespace {

// The errno values behind the four kinds of failure that no retry can cure.
// ENOTSUP equals EOPNOTSUPP on Linux; ENOSYS is an operation the kernel lacks.
constexpr std::array kPermanentErrnos = {
    EISDIR,               // is a directory
    EINVAL,               // invalid input
    EILSEQ,     EBADMSG,  // invalid data
    EOPNOTSUPP, ENOSYS,   // unsupported
};

// Our own conditions that no retry can cure: a file larger than the whole quota,
// and a rename onto a path that has a history of its own.
constexpr std::array kPermanentConditions = {
    Condition::kEstimateExceedsQuota,
    Condition::kRenameTargetTracked,
};

constexpr int kLargestShift = 31;

}  // namespace

bool is_non_retryable_capture_error(const Error& error) {
  // Only the root of a chain carries an operating-system code or a condition;
  // the context messages above it say where, not what.
  if (error.kind() == ErrorKind::kIo) {
    return std::any_of(kPermanentErrnos.begin(), kPermanentErrnos.end(),
                       [&](int value) { return error.is_io(value); });
  }
  return std::find(kPermanentConditions.begin(), kPermanentConditions.end(), error.condition()) !=
         kPermanentConditions.end();
}

bool is_tracked_target_refusal(const Error& error) {
  return error.condition() == Condition::kRenameTargetTracked;
}

std::chrono::nanoseconds retry_delay(std::chrono::nanoseconds base_delay,
                                     std::chrono::nanoseconds max_delay, uint8_t attempt) {
  const int shift = std::min(std::max(static_cast<int>(attempt) - 1, 0), kLargestShift);
  const auto multiplier = static_cast<std::chrono::nanoseconds::rep>(1) << shift;
  std::chrono::nanoseconds::rep product = 0;
  const std::chrono::nanoseconds delay =
      __builtin_mul_overflow(base_delay.count(), multiplier, &product)
          ? std::chrono::nanoseconds::max()
          : std::chrono::nanoseconds(product);
  return std::min(delay, max_delay);
}

}  // namespace tidewell::engine
