/*
 * Checks the bounded queue that carries watch events, watcher errors and stop messages from
 * copyable senders to one receiver, and the handler that feeds it. An offer answers at once with
 * accepted, full or closed, while a receive may wait up to its timeout. Messages come out in the
 * order they went in, and those still queued are delivered before the receiver is told that the
 * senders are gone. handle_watch_event builds on these answers: a full queue costs the event but
 * sets the rescan flag.
 */
#include "event_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;

// The number ends up in the path, /r/f7 for 7, so a test can tell which message it got back.
platform::WatchEvent event_for(int n) {
  platform::WatchEvent e;
  e.kind = platform::WatchEventKind::kModified;
  e.paths = {std::filesystem::path("/r/f" + std::to_string(n))};
  return e;
}

// Check for kMessage first: this dereferences the message, and std::get throws if it holds an
// error or a stop.
std::filesystem::path path_of(const Received& r) {
  return std::get<platform::WatchEvent>(*r.message).paths.at(0);
}

TEST(EventQueueTest, OfferFailsWithoutBlockingWhenFull) {
  auto queue = make_event_queue();
  for (size_t i = 0; i < kEventQueueCapacity; ++i) {
    ASSERT_EQ(queue.sender.offer(event_for(static_cast<int>(i))), OfferResult::kAccepted) << i;
  }
  // Written as a number so that a change to kEventQueueCapacity is noticed here.
  EXPECT_EQ(queue.receiver.size(), 4096u);
  // A stop message has no reserved place: it is refused like an event, and its sender must try
  // again.
  EXPECT_EQ(queue.sender.offer(StopMessage{}), OfferResult::kFull);
  EXPECT_EQ(queue.sender.offer(event_for(-1)), OfferResult::kFull);

  Received first = queue.receiver.try_receive();
  ASSERT_EQ(first.status, ReceiveStatus::kMessage);
  EXPECT_EQ(path_of(first), "/r/f0");
  // One message taken frees exactly one place, so the first offer fits and the next is refused.
  EXPECT_EQ(queue.sender.offer(StopMessage{}), OfferResult::kAccepted);
  EXPECT_EQ(queue.sender.offer(StopMessage{}), OfferResult::kFull);
}

TEST(EventQueueTest, FirstInFirstOutOfEveryMessageKind) {
  auto queue = make_event_queue(8);
  ASSERT_EQ(queue.sender.offer(event_for(1)), OfferResult::kAccepted);
  ASSERT_EQ(queue.sender.offer(WatcherError{Error::message("watch lost")}), OfferResult::kAccepted);
  ASSERT_EQ(queue.sender.offer(StopMessage{}), OfferResult::kAccepted);

  Received a = queue.receiver.receive(0ns);
  ASSERT_EQ(a.status, ReceiveStatus::kMessage);
  EXPECT_EQ(path_of(a), "/r/f1");
  Received b = queue.receiver.receive(0ns);
  ASSERT_EQ(b.status, ReceiveStatus::kMessage);
  EXPECT_EQ(std::get<WatcherError>(*b.message).error.outermost(), "watch lost");
  Received c = queue.receiver.receive(0ns);
  ASSERT_EQ(c.status, ReceiveStatus::kMessage);
  EXPECT_TRUE(std::holds_alternative<StopMessage>(*c.message));
  // The sender is still alive, so an empty queue reports a timeout and not a disconnection, with
  // or without a wait.
  EXPECT_EQ(queue.receiver.receive(0ns).status, ReceiveStatus::kTimeout);
  EXPECT_EQ(queue.receiver.receive(5ms).status, ReceiveStatus::kTimeout);
}

TEST(EventQueueTest, DroppedReceiverClosesTheQueue) {
  auto queue = make_event_queue();
  // A copy made before the receiver goes must see the queue closed as well.
  EventSender second = queue.sender;
  { EventReceiver gone = std::move(queue.receiver); }
  EXPECT_EQ(queue.sender.offer(event_for(1)), OfferResult::kClosed);
  EXPECT_EQ(second.offer(StopMessage{}), OfferResult::kClosed);
  EXPECT_EQ(EventSender().offer(StopMessage{}), OfferResult::kClosed);
}

TEST(EventQueueTest, DisconnectedOnlyAfterEverySenderIsGoneAndTheQueueIsDrained) {
  auto queue = make_event_queue();
  EventSender second = queue.sender;
  ASSERT_EQ(second.offer(event_for(1)), OfferResult::kAccepted);
  // This drops one of two senders; the copy keeps the queue connected, so the empty queue below
  // still times out.
  queue.sender = EventSender();
  EXPECT_EQ(queue.receiver.receive(0ns).status, ReceiveStatus::kMessage);
  EXPECT_EQ(queue.receiver.receive(0ns).status, ReceiveStatus::kTimeout);
  ASSERT_EQ(second.offer(event_for(2)), OfferResult::kAccepted);
  { EventSender last = std::move(second); }
  // Event 2 was queued before the last sender went and must still be delivered; the disconnection
  // is reported after it.
  EXPECT_EQ(queue.receiver.receive(0ns).status, ReceiveStatus::kMessage);
  EXPECT_EQ(queue.receiver.receive(0ns).status, ReceiveStatus::kDisconnected);
  // Must return at once: waiting out the timeout would hold the test for an hour.
  EXPECT_EQ(queue.receiver.receive(1h).status, ReceiveStatus::kDisconnected);
}

TEST(EventQueueTest, AWaitingReceiverWakesWhenTheLastSenderGoes) {
  auto queue = make_event_queue();
  std::thread dropper([sender = std::move(queue.sender)]() mutable { sender = EventSender(); });
  // Adding the largest duration to the current time would overflow, so this wait also covers a
  // timeout that can't be turned into a deadline. The sender may go before or during the wait,
  // with the same result.
  EXPECT_EQ(queue.receiver.receive(std::chrono::nanoseconds::max()).status,
            ReceiveStatus::kDisconnected);
  dropper.join();
}

TEST(EventQueueTest, ProducerAndConsumerOnTwoThreadsKeepOrder) {
  auto queue = make_event_queue(64);
  constexpr int kCount = 20000;
  int full = 0;
  // The sender is moved into the thread's function, so it goes away when the producer ends, and
  // that disconnection is what ends the loop below.
  std::thread producer([&, sender = std::move(queue.sender)] {
    // The counter advances only on an accepted offer, so an event refused by the full queue of 64
    // is offered again and none is skipped.
    for (int i = 0; i < kCount;) {
      const OfferResult r = sender.offer(event_for(i));
      if (r == OfferResult::kAccepted) {
        ++i;
      } else {
        ASSERT_EQ(r, OfferResult::kFull);
        ++full;
        std::this_thread::yield();
      }
    }
  });
  int next = 0;
  while (true) {
    Received r = queue.receiver.receive(100ms);
    if (r.status == ReceiveStatus::kDisconnected) break;
    // A timeout only means the producer was slow, so the loop tries again.
    if (r.status != ReceiveStatus::kMessage) continue;
    ASSERT_EQ(path_of(r), "/r/f" + std::to_string(next));
    ++next;
  }
  producer.join();
  EXPECT_EQ(next, kCount);
}

TEST(HandleWatchEventTest, AFullQueueDropsTheEventAndRequestsARescan) {
  auto queue = make_event_queue(2);
  std::atomic<bool> rescan{false};
  handle_watch_event(queue.sender, rescan, event_for(1));
  // A watcher error takes a place like an event does, so the queue of two is now full without
  // anything lost.
  handle_watch_event(queue.sender, rescan, fail(Error::message("watch /r: gone")));
  EXPECT_FALSE(rescan.load());
  handle_watch_event(queue.sender, rescan, event_for(2));
  EXPECT_TRUE(rescan.load());

  Received first = queue.receiver.try_receive();
  ASSERT_EQ(first.status, ReceiveStatus::kMessage);
  EXPECT_EQ(path_of(first), "/r/f1");
  Received second = queue.receiver.try_receive();
  ASSERT_EQ(second.status, ReceiveStatus::kMessage);
  EXPECT_EQ(std::get<WatcherError>(*second.message).error.outermost(), "watch /r: gone");
  // Event 2 was dropped, not kept for later; the rescan has to find what it reported.
  EXPECT_EQ(queue.receiver.try_receive().status, ReceiveStatus::kTimeout);
}

TEST(HandleWatchEventTest, AClosedQueueDropsTheEventQuietly) {
  auto queue = make_event_queue(1);
  queue.receiver = EventReceiver();
  std::atomic<bool> rescan{false};
  handle_watch_event(queue.sender, rescan, event_for(1));
  // Closed is not treated as full: with the receiver gone, no rescan is asked for.
  EXPECT_FALSE(rescan.load());
}

}  // namespace
}  // namespace tidewell::engine
