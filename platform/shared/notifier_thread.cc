/*
 * Wraps the thread's start so that failures become a Status or a callback, and its stop so that it
 * ends in a join.
 */
#include "notifier_thread.h"

#include <string>
#include <system_error>
#include <utility>

#include "tidewell/platform/thread_start.h"

namespace tidewell::platform {

Status start_notifier_thread(std::thread& thread, std::function<void()> run,
                             const WatchCallback& callback) {
  try {
    // The handler refers to the caller's callback, which must therefore outlive the thread.
    thread = start_thread(kNotifierThreadName, Log(), std::move(run),
                          [&callback](const std::string& reason) {
                            callback(fail(Error::message("change notifier stopped: " + reason)));
                          });
  } catch (const std::system_error& e) {
    return fail(Error::io(e.code()).context("start the change notifier thread"));
  }
  return {};
}

void stop_notifier_thread(std::atomic<bool>& stop, std::thread& thread,
                          const std::function<void()>& wake) {
  // Set before the wake: a loop woken first could find the flag clear and wait again.
  stop.store(true, std::memory_order_release);
  wake();
  if (thread.joinable()) thread.join();
}

}  // namespace tidewell::platform
