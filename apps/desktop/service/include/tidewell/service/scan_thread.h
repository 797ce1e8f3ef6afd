// The baseline scan's thread, owned rather than detached: the application
// state keeps the one thread of the latest run, joins it before the next run
// starts and when the state is dropped. Starting and joining happen under the
// state's control lock, so one caller at a time.
#pragma once

#include <functional>
#include <thread>

#include "tidewell/common/log.h"

namespace tidewell::service {

class ScanThread {
 public:
  ScanThread() = default;
  // Waits for the thread of the latest run; the owner asks it to stop first.
  ~ScanThread();
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;

  // Waits for the thread of the previous run, which has ended its run or is
  // about to (its record already says so), then runs body on a new thread; a
  // body that throws ends the program after its line in log. Throws
  // std::system_error when no thread can be started, as std::thread does.
  void start(Log log, std::function<void()> body);

 private:
  std::thread thread_;
};

}  // namespace tidewell::service
