// The roots other threads ask a notifier to watch, handed to the notifier's
// own thread, which alone touches its watches. Every request taken is
// answered, and those still queued when the notifier stops fail, so a caller's
// wait always ends.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include "tidewell/common/result.h"

namespace tidewell::platform {

inline constexpr const char* kNotifierStoppedText = "the change notifier has stopped";

class WatchRequests {
 public:
  // Queues a root; the answer comes from serve() on the notifier's thread.
  // Fails at once once the notifier has stopped.
  Result<std::future<Status>> submit(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    if (closed_) return fail_message(kNotifierStoppedText);
    queued_.push_back(Request{root, {}});
    return queued_.back().done.get_future();
  }

  // Answers each queued request, in order, with what watch gives for its root.
  // Requests queued meanwhile are answered too.
  void serve(const std::function<Status(const std::filesystem::path&)>& watch) {
    for (;;) {
      Request request;
      {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) return;
        request = std::move(queued_.front());
        queued_.pop_front();
      }
      request.done.set_value(watch(request.root));
    }
  }

  // Refuses every later request and fails those still queued.
  void close() {
    std::deque<Request> left;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      left.swap(queued_);
    }
    for (auto& request : left) request.done.set_value(fail_message(kNotifierStoppedText));
  }

 private:
  struct Request {
    std::filesystem::path root;
    std::promise<Status> done;
  };

  std::mutex mutex_;
  std::deque<Request> queued_;  // guarded by mutex_
  bool closed_ = false;         // guarded by mutex_
};

}  // namespace tidewell::platform
