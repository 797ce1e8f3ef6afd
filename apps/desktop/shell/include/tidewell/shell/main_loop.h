// Handing work to the shell's main loop from any thread: the way a service
// thread answers the page, whose web view may be touched on the main thread
// only.
#pragma once

#include <functional>

namespace tidewell::shell {

// Runs task on the thread that runs the default GLib main context, at a later
// turn of its loop and after the tasks posted before it. Never blocks.
void post_to_main_loop(std::function<void()> task);

}  // namespace tidewell::shell
