// How every thread of ours starts: named for debuggers and process listings,
// and never ended by an exception in silence. Nothing we run on a thread throws
// by design; when something does all the same, an uncaught exception would end
// the process through std::terminate with no line in the log. Here it is caught,
// its chain goes to the log, and then the program ends with exit code 1, or,
// for a thread the program can do without, only the thread ends.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tidewell/common/log.h"
#include "tidewell/platform/thread_name.h"

namespace tidewell::platform {

// Told why a thread the program can do without ended: the exception's text,
// then the texts of the exceptions nested in it, joined by ": ". It reports
// the end itself (the log line included); the thread then ends.
using ThreadEnded = std::function<void(const std::string& reason)>;

// The texts of an exception and of those nested in it, outermost first, joined
// by ": "; a value that is not a std::exception says so.
std::string exception_chain(const std::exception_ptr& error);

// What a thread does when its body threw: with `ended`, hands it the reason
// and returns; without, writes "{name} thread stopped: {reason}" to the log as
// an error and ends the process with exit code 1 at once. Other threads are
// still running then, so no destructor runs (standard streams are flushed).
void end_after_throw(std::string_view name, const Log& log, const std::string& reason,
                     const ThreadEnded& ended);

// The body as a thread of ours runs it: names the thread, runs body, and
// deals with an exception that escapes it as end_after_throw says.
template <typename Body>
auto thread_body(std::string name, Log log, Body body, ThreadEnded ended = {}) {
  return [name = std::move(name), log = std::move(log), body = std::move(body),
          ended = std::move(ended)]() mutable {
    name_current_thread(name);
    try {
      body();
    } catch (...) {
      end_after_throw(name, log, exception_chain(std::current_exception()), ended);
    }
  };
}

// A new thread running thread_body. Throws std::system_error when no thread
// can be started, as std::thread does.
template <typename Body>
std::thread start_thread(std::string name, Log log, Body body, ThreadEnded ended = {}) {
  return std::thread(
      thread_body(std::move(name), std::move(log), std::move(body), std::move(ended)));
}

}  // namespace tidewell::platform
