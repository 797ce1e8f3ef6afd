#include "file_faults.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tidewell::platform {

namespace {

std::atomic<bool> hook_set{false};

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared, not copied, per call: a hook may keep state (a count of the calls
// it has seen) across the operations it watches.
std::shared_ptr<FileOpHook>& hook_slot() {
  static std::shared_ptr<FileOpHook> hook;
  return hook;
}

}  // namespace

// The flag keeps the cost to one load when no test has installed a hook. The
// hook runs outside the lock, so it may itself use the file operations.
int injected_file_fault(FileOp op, const std::filesystem::path& path) {
  if (!hook_set.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<FileOpHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  return hook ? (*hook)(op, path) : 0;
}

void install_file_op_hook(FileOpHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = hook ? std::make_shared<FileOpHook>(std::move(hook)) : nullptr;
  hook_set.store(hook_slot() != nullptr, std::memory_order_release);
}

}  // namespace tidewell::platform
