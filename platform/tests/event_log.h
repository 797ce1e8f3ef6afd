// Collects what a notifier delivers, for the notifier tests of every
// platform; tests wait on it with a deadline, never with a bare sleep.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tidewell/platform/notifier.h"

namespace tidewell::platform {

// Every wait of these tests ends by this deadline, whatever the notifier does.
inline constexpr auto kWait = std::chrono::seconds(20);

// Collects what a notifier delivers; tests wait on it with a deadline.
class EventLog {
 public:
  // Sees the log under its lock: it must not call back into the log.
  using Predicate =
      std::function<bool(const std::vector<WatchEvent>& events, const std::vector<Error>& errors)>;

  WatchCallback callback() {
    return [this](Result<WatchEvent> result) { add(std::move(result)); };
  }

  void add(Result<WatchEvent> result) {
    std::lock_guard lock(mutex_);
    if (result) {
      events_.push_back(std::move(*result));
    } else {
      errors_.push_back(std::move(result).error());
    }
    changed_.notify_all();
  }

  bool wait_until(const Predicate& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return done(events_, errors_); });
  }

  // Waits for an event of this kind naming this path; returns it.
  std::optional<WatchEvent> wait_for(WatchEventKind kind, const std::filesystem::path& path) {
    std::optional<WatchEvent> found;
    wait_until([&](const std::vector<WatchEvent>& events, const std::vector<Error>&) {
      found = find(events, kind, path);
      return found.has_value();
    });
    return found;
  }

  bool wait_for_error() {
    return wait_until([](const std::vector<WatchEvent>&, const std::vector<Error>& errors) {
      return !errors.empty();
    });
  }

  bool wait_for_rescan() {
    return wait_until([](const std::vector<WatchEvent>& events, const std::vector<Error>&) {
      return rescans(events) > 0;
    });
  }

  bool names(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      for (const auto& p : e.paths) {
        if (p == path) return true;
      }
    }
    return false;
  }

  // Whether any event names a path inside folder (the folder itself aside).
  bool names_below(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
      for (const auto& p : e.paths) {
        const auto relative = p.lexically_relative(folder);
        if (!relative.empty() && relative != "." && *relative.begin() != "..") return true;
      }
    }
    return false;
  }

  size_t rescans() {
    std::lock_guard lock(mutex_);
    return rescans(events_);
  }

  std::vector<WatchEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Error> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  static std::optional<WatchEvent> find(const std::vector<WatchEvent>& events, WatchEventKind kind,
                                        const std::filesystem::path& path) {
    for (const auto& e : events) {
      if (e.kind == kind && e.paths.size() == 1 && e.paths[0] == path) return e;
    }
    return std::nullopt;
  }

 private:
  static size_t rescans(const std::vector<WatchEvent>& events) {
    size_t count = 0;
    for (const auto& e : events) {
      if (e.need_rescan) {
        EXPECT_EQ(e.kind, WatchEventKind::kOther);
        EXPECT_TRUE(e.paths.empty());
        ++count;
      }
    }
    return count;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::vector<Error> errors_;
};

}  // namespace tidewell::platform
