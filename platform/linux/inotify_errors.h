// Errors of inotify set-up calls, worded for the user: ENOSPC from
// inotify_add_watch is the per-user watch limit, not a full disk.
#pragma once

#include <filesystem>

#include "tidewell/common/error.h"

namespace tidewell::platform {

// The error of a failed inotify_add_watch: the errno as root, and for the watch
// limit (ENOSPC) an outer message that names the limit.
Error inotify_watch_error(int errno_value);

// The watcher error of a folder that could not be watched at the watch limit
// while the notifier ran: "watch <folder>: <the limit>" as one message over
// ENOSPC, so that the outermost message alone still says what happened.
Error watch_limit_error(const std::filesystem::path& folder);

// The error of a failed inotify_init1: the errno as root, and for EMFILE an
// outer message that names the limit reached: the process's open files when it
// cannot open one more descriptor now, else the inotify instance limit.
// ENFILE names the system's open-file limit.
Error inotify_init_error(int errno_value);

}  // namespace tidewell::platform
