#include "retry_policy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace tidewell::engine {

namespace {

// The errno values behind the four kinds of failure that no retry can cure.
// ENOTSUP equals EOPNOTSUPP on Linux; ENOSYS is an operation the kernel lacks.
constexpr std::array kPermanentErrnos = {
    EISDIR,                // is a directory
    EINVAL,                // invalid input
    EILSEQ, EBADMSG,       // invalid data
    EOPNOTSUPP, ENOSYS,    // unsupported
};

// Fragments of our own plain messages that name a limit or a conflict.
constexpr std::array<std::string_view, 3> kPermanentFragments = {
    "exceeds quota",
    "exceeds max capture size",
    "rename target is already tracked",
};

constexpr int kLargestShift = 31;

}  // namespace

bool is_non_retryable_capture_error(const Error& error) {
  // Only the root of a chain carries an operating-system code; the context
  // messages above it are text.
  if (error.kind() == ErrorKind::kIo) {
    for (const int value : kPermanentErrnos) {
      if (error.is_io(value)) return true;
    }
  }
  const std::string_view outermost = error.outermost();
  return std::any_of(kPermanentFragments.begin(), kPermanentFragments.end(),
                     [&](std::string_view fragment) {
                       return outermost.find(fragment) != std::string_view::npos;
                     });
}

bool is_tracked_target_refusal(const Error& error) {
  return error.outermost().starts_with("rename target is already tracked: ");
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
