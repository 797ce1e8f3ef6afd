// The error a notifier's watch() gives when the system refuses a folder, in the
// platform's own words, so the fake notifier of the tests refuses alike.
#pragma once

#include "tidewell/common/error.h"

namespace tidewell::platform {

// The errno as root, under whatever the platform says of it (on Linux, ENOSPC
// is the inotify watch limit and is named so).
Error watch_refusal_error(int errno_value);

}  // namespace tidewell::platform
