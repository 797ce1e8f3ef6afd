/*
 * Holds one scan thread at a time and joins it before it is replaced or destroyed.
 */
#include "tidewell/service/scan_thread.h"

#include <utility>

#include "tidewell/platform/thread_start.h"
#include "tidewell/service/baseline_scan.h"

namespace tidewell::service {

ScanThread::~ScanThread() {
  if (thread_.joinable()) thread_.join();
}

void ScanThread::start(Log log, std::function<void()> body) {
  // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
  // program.
  if (thread_.joinable()) thread_.join();
  thread_ = platform::start_thread(kScanThreadName, std::move(log), std::move(body));
}

}  // namespace tidewell::service
