/*
 * Turns an exception that escaped a thread into text, then either tells the thread's owner or logs
 * it and ends the process.
 */
#include "tidewell/platform/thread_start.h"

#include <cstdio>
#include <cstdlib>

namespace tidewell::platform {

namespace {

void append_chain(std::string& out, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    if (!out.empty()) out += ": ";
    out += caught.what();
    try {
      // Throws only if caught carries a nested exception; otherwise the chain ends here.
      std::rethrow_if_nested(caught);
    } catch (...) {
      append_chain(out, std::current_exception());
    }
  } catch (...) {
    if (!out.empty()) out += ": ";
    out += "an exception that is not a std::exception";
  }
}

}  // namespace

std::string exception_chain(const std::exception_ptr& error) {
  std::string out;
  // A null pointer gives empty text, as rethrow_exception() requires a non-null one.
  if (error) append_chain(out, error);
  return out;
}

void end_after_throw(std::string_view name, const Log& log, const std::string& reason,
                     const ThreadEnded& ended) {
  if (ended) {
    ended(reason);
    return;
  }
  log.error(std::string(name) + " thread stopped: " + reason);
  // _Exit() need not flush stdio buffers, so this comes first.
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace tidewell::platform
