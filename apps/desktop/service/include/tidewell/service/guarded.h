// A value behind its own plain mutual-exclusion lock, for the locked fields of
// the application state. Every accessor takes the lock for its own duration
// only; lock() hands out a hold for the few places that nest locks (in the
// order the application state fixes). Values replaced through set or exchange
// are destroyed after the lock is released, so dropping one (an engine whose
// worker is joined) never happens under the lock.
#pragma once

#include <mutex>
#include <utility>

namespace tidewell::service {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A hold of the lock with access to the value; released when dropped.
  class Hold {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Hold(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Hold lock() { return Hold(mutex_, value_); }

  // A copy of the value.
  T get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return value_;
  }

  // Puts value in and returns the previous one; the caller drops it after the
  // lock is released.
  [[nodiscard]] T exchange(T value) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::swap(value_, value);
    return value;
  }

  // Puts value in; the previous value is destroyed after the lock is released.
  void set(T value) { T previous = exchange(std::move(value)); }

  // Runs f on the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tidewell::service
