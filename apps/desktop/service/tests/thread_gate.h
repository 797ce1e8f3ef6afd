// A point where a thread of the service stops, inside a test hook, until the
// test lets it go: the test learns when the thread got there and then works
// beside it, with no timing involved.
#pragma once

#include <condition_variable>
#include <future>
#include <mutex>

namespace tidewell::service::testing_support {

class ThreadGate {
 public:
  // The first caller stops here until open(); later callers pass.
  void stop_first_here() {
    std::unique_lock lock(mutex_);
    if (reached_) return;
    reached_ = true;
    arrived_.set_value();
    opened_.wait(lock, [&] { return open_; });
  }
  // Ready once a thread stopped here.
  std::future<void> arrival() { return arrived_.get_future(); }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::promise<void> arrived_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace tidewell::service::testing_support
