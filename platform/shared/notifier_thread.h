// The start and the stop of a change notifier's thread, the same on each
// system. The thread runs the notifier's loop until its stop flag is set; the
// notifier's wake call gets a loop that is waiting for the system to notice
// the flag. Internal to the platform layer.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "tidewell/common/result.h"
#include "tidewell/platform/notifier.h"

namespace tidewell::platform {

inline constexpr const char* kNotifierThreadName = "tidewell-notify";

// Starts run on the thread "tidewell-notify", through the program's thread
// start. The notifier has no log of its own: an exception that escapes run is
// handed to callback as the notifier's last error (its owner hears of
// notifier trouble there), and the thread ends. Fails with the system's error
// when no thread can be started.
Status start_notifier_thread(std::thread& thread, std::function<void()> run,
                             const WatchCallback& callback);

// Sets stop, wakes the loop and waits for the thread, which may never have
// started.
void stop_notifier_thread(std::atomic<bool>& stop, std::thread& thread,
                          const std::function<void()>& wake);

}  // namespace tidewell::platform
