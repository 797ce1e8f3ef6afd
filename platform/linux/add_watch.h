// The notifier's one call of inotify_add_watch, with a fault hook for tests:
// the watch limit (ENOSPC) cannot be reached on purpose without changing a
// system-wide setting, so tests inject it here instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tidewell::platform {

// inotify_add_watch of folder, also of one deeper than PATH_MAX: the watch
// descriptor, or -1 with errno set.
int add_watch(int inotify_fd, const std::filesystem::path& folder, uint32_t mask);

// Runs before each add_watch; returning an errno value makes that call fail
// with it, 0 lets it run. Thread-safe; nullptr removes it.
using AddWatchHook = std::function<int(const std::filesystem::path& folder)>;
void set_add_watch_hook(AddWatchHook hook);

}  // namespace tidewell::platform
