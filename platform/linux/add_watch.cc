#include "add_watch.h"

#include <sys/inotify.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace tidewell::platform {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

AddWatchHook& hook_slot() {
  static AddWatchHook hook;
  return hook;
}

}  // namespace

int add_watch(int inotify_fd, const std::filesystem::path& folder, uint32_t mask) {
  AddWatchHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) {
    if (const int injected = hook(folder); injected != 0) {
      errno = injected;
      return -1;
    }
  }
  return ::inotify_add_watch(inotify_fd, folder.c_str(), mask);
}

void set_add_watch_hook(AddWatchHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

}  // namespace tidewell::platform
