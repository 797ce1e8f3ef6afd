#include "add_watch.h"

#include <sys/inotify.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "long_path.h"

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
  const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), mask);
  if (wd >= 0 || errno != ENAMETOOLONG) return wd;
  // inotify takes nothing but a path: a folder deeper than PATH_MAX is named
  // through the descriptor of a folder on its way, /proc/self/fd/N/rest. The
  // descriptor's own link is followed like any folder on a path; the names after
  // it keep the mask's rules (IN_DONT_FOLLOW, IN_ONLYDIR).
  constexpr size_t kDescriptorPrefix = 32;  // "/proc/self/fd/", a number, "/"
  auto reached = reach_long_path(folder.native(), PATH_MAX - kDescriptorPrefix);
  if (!reached || !reached->folder.valid()) {
    errno = reached ? ENAMETOOLONG : reached.error().io_code().value();
    return -1;
  }
  const std::string via =
      "/proc/self/fd/" + std::to_string(reached->folder.get()) + "/" + reached->rest;
  const int via_wd = ::inotify_add_watch(inotify_fd, via.c_str(), mask);
  const int via_errno = errno;
  reached->folder = UniqueFd();
  errno = via_errno;
  return via_wd;
}

void set_add_watch_hook(AddWatchHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

}  // namespace tidewell::platform
