// The engine's event queue: a bounded FIFO of EngineMessage between the
// notifier's callback and the engine handle (senders) and the worker (the one
// receiver). Offering never blocks, so a burst of notifications can never
// stall the notifier's thread; a full queue is reported, and the caller turns it
// into a rescan request. Thread-safe: one mutex and one condition variable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "tidewell/common/error.h"
#include "tidewell/common/result.h"
#include "tidewell/platform/watch_event.h"

namespace tidewell::engine {

inline constexpr size_t kEventQueueCapacity = 4096;

// A failure the notifier reports instead of an event.
struct WatcherError {
  Error error;
};
// Asks the worker to leave its loop.
struct StopMessage {};

using EngineMessage = std::variant<platform::WatchEvent, WatcherError, StopMessage>;

enum class OfferResult {
  kAccepted,
  kFull,    // dropped: the queue holds its capacity
  kClosed,  // dropped: the receiver is gone
};

enum class ReceiveStatus {
  kMessage,
  kTimeout,       // nothing arrived in time
  kDisconnected,  // empty and no sender is left
};

struct Received {
  ReceiveStatus status = ReceiveStatus::kTimeout;
  std::optional<EngineMessage> message;  // set for kMessage only
};

namespace detail {
class EventChannel;
}  // namespace detail

// A sending end. Copies are further senders; the receiver sees the queue
// disconnected once every sender is gone and the queue is empty.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<detail::EventChannel> channel);
  EventSender(const EventSender& other);
  EventSender& operator=(const EventSender& other);
  EventSender(EventSender&& other) noexcept = default;
  EventSender& operator=(EventSender&& other) noexcept;
  ~EventSender();

  // Appends the message unless the queue is full or closed. Never waits.
  OfferResult offer(EngineMessage message) const;
  bool valid() const { return channel_ != nullptr; }

 private:
  void release();
  std::shared_ptr<detail::EventChannel> channel_;
};

// The one receiving end; dropping it closes the queue for the senders.
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::EventChannel> channel);
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  EventReceiver(EventReceiver&& other) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  ~EventReceiver();

  // Waits up to timeout (at most a day per call) for the next message; real
  // time, since this is where the worker idles. Messages still queued are
  // delivered before a disconnection is reported.
  Received receive(std::chrono::nanoseconds timeout);
  // Takes the next message without waiting.
  Received try_receive() { return receive(std::chrono::nanoseconds::zero()); }
  size_t size() const;

 private:
  void close();
  std::shared_ptr<detail::EventChannel> channel_;
};

struct EventQueue {
  EventSender sender;
  EventReceiver receiver;
};

EventQueue make_event_queue(size_t capacity = kEventQueueCapacity);

// The notifier's callback: offers one watch event or watcher error to the queue
// without waiting. A full queue drops it and sets rescan_requested, so that a
// recovery rescan rebuilds what was lost; a closed queue (the worker has ended)
// drops it and nothing else happens.
void handle_watch_event(const EventSender& sender, std::atomic<bool>& rescan_requested,
                        Result<platform::WatchEvent> result);

}  // namespace tidewell::engine
