// One thread that runs tasks one at a time in the order they were queued.
// Internal to the service's command runner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tidewell/common/log.h"

namespace tidewell::service {

class SerialLane {
 public:
  // Starts the thread, named `name` for process listings; a task that throws
  // ends the program after its line in log. Throws std::system_error when no
  // thread can be started, as std::thread does.
  SerialLane(std::string name, Log log);
  // Ends the thread after the task it is running; tasks still queued are
  // destroyed here, unrun, on the calling thread.
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  // Queues task behind every task queued before it; never blocks on a task.
  void post(std::function<void()> task);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the queue exists
};

}  // namespace tidewell::service
