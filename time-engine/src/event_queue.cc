/*
 * Senders and the receiver share one EventChannel, which holds the messages, the sender count and
 * the closed flag under one mutex. Offers append at the back and receive takes from the front. The
 * channel ends from either side: the last sender leaving wakes the receiver, which first drains
 * what is queued, while the receiver leaving discards the queue and refuses later offers.
 */
#include "event_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tidewell::engine {

namespace detail {

constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24);

class EventChannel {
 public:
  explicit EventChannel(size_t capacity) : capacity_(capacity) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      // Counted and tested under the lock, so exactly one departing sender sees zero.
      last = --senders_ == 0;
    }
    // A receiver waiting on an empty queue must learn that nothing will come.
    if (last) ready_.notify_all();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    messages_.clear();
  }

  OfferResult offer(EngineMessage message) {
    {
      std::lock_guard lock(mutex_);
      // Tested before the capacity, so a sender learns that the receiver is gone rather than
      // asking for a rescan.
      if (closed_) return OfferResult::kClosed;
      if (messages_.size() >= capacity_) return OfferResult::kFull;
      messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken receiver need not wait for it; one wake-up
    // is enough for one receiver.
    ready_.notify_one();
    return OfferResult::kAccepted;
  }

  Received receive(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto has_news = [this] { return !messages_.empty() || senders_ == 0; };
    if (timeout > std::chrono::nanoseconds::zero()) {
      // wait_for adds the timeout to the steady clock; a cap keeps the sum
      // from overflowing for callers that mean "wait as long as it takes".
      ready_.wait_for(lock, std::min(timeout, kLongestWait), has_news);
    }
    // Messages come before the sender count: with two queued and no sender left, two calls return
    // them and the third reports kDisconnected.
    if (!messages_.empty()) {
      Received out{ReceiveStatus::kMessage, std::move(messages_.front())};
      messages_.pop_front();
      return out;
    }
    if (senders_ == 0) return {ReceiveStatus::kDisconnected, std::nullopt};
    return {ReceiveStatus::kTimeout, std::nullopt};
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EngineMessage> messages_;
  // Kept apart from the shared_ptr's use count, which includes the receiver's reference.
  size_t senders_ = 0;
  bool closed_ = false;
};

}  // namespace detail

EventSender::EventSender(std::shared_ptr<detail::EventChannel> channel)
    : channel_(std::move(channel)) {
  if (channel_) channel_->add_sender();
}

// Delegates to the counting constructor, so the copy is registered as a sender of its own.
EventSender::EventSender(const EventSender& other) : EventSender(other.channel_) {}

EventSender& EventSender::operator=(const EventSender& other) {
  if (this != &other) {
    // Cannot disconnect a channel both sides share, since other is still counted there.
    release();
    channel_ = other.channel_;
    if (channel_) channel_->add_sender();
  }
  return *this;
}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    release();
    // The count stays as it is: other's place passes to this sender, and other is left null with
    // nothing to release.
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventSender::~EventSender() { release(); }

void EventSender::release() {
  if (channel_) {
    channel_->drop_sender();
    channel_.reset();
  }
}

OfferResult EventSender::offer(EngineMessage message) const {
  if (!channel_) return OfferResult::kClosed;
  return channel_->offer(std::move(message));
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannel> channel)
    : channel_(std::move(channel)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  if (channel_) {
    channel_->close();
    channel_.reset();
  }
}

Received EventReceiver::receive(std::chrono::nanoseconds timeout) {
  if (!channel_) return {ReceiveStatus::kDisconnected, std::nullopt};
  return channel_->receive(timeout);
}

size_t EventReceiver::size() const { return channel_ ? channel_->size() : 0; }

EventQueue make_event_queue(size_t capacity) {
  auto channel = std::make_shared<detail::EventChannel>(capacity);
  // The sender is counted before the queue is handed out, so a first receive cannot mistake a new
  // queue for a disconnected one.
  EventQueue queue{EventSender(channel), EventReceiver(channel)};
  return queue;
}

void handle_watch_event(const EventSender& sender, std::atomic<bool>& rescan_requested,
                        Result<platform::WatchEvent> result) {
  EngineMessage message = result ? EngineMessage(std::move(*result))
                                 : EngineMessage(WatcherError{std::move(result).error()});
  if (sender.offer(std::move(message)) == OfferResult::kFull) rescan_requested.store(true);
}

}  // namespace tidewell::engine
