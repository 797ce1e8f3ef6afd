#include "tidewell/service/scan_thread.h"

#include <utility>

namespace tidewell::service {

ScanThread::~ScanThread() {
  if (thread_.joinable()) thread_.join();
}

void ScanThread::start(std::function<void()> body) {
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread(std::move(body));
}

}  // namespace tidewell::service
