#include "tidewell/platform/testing/eventually.h"

#include <optional>
#include <thread>

namespace tidewell::platform::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool a_step_ends_after(const std::atomic<uint64_t>& counter, std::chrono::milliseconds wait,
                       std::chrono::milliseconds deadline) {
  const auto due = std::chrono::steady_clock::now() + wait;
  std::optional<uint64_t> seen;
  return eventually(
      [&] {
        if (std::chrono::steady_clock::now() < due) return false;
        // The step running as the count is read may have begun before it was
        // due; the one after it cannot have.
        if (!seen) seen = counter.load();
        return counter.load() >= *seen + 2;
      },
      wait + deadline);
}

}  // namespace tidewell::platform::testing
