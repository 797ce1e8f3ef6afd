/*
 * Passes tasks from any posting thread to one worker through a queue guarded by mutex_, with wake_
 * signalling new work or the stop.
 */
#include "serial_lane.h"

#include <utility>

#include "tidewell/platform/thread_start.h"

namespace tidewell::service {

SerialLane::SerialLane(std::string name, Log log)
    : thread_(platform::start_thread(std::move(name), std::move(log), [this] { loop(); })) {}

SerialLane::~SerialLane() {
  // Outlives the lock and the join, so the unrun tasks' destructors run without mutex_ held.
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    unrun.swap(queue_);
  }
  wake_.notify_all();
  thread_.join();
}

void SerialLane::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialLane::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so a stop wins over waiting tasks.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Destroyed here, on this thread, before the next task starts.
    task();
  }
}

}  // namespace tidewell::service
