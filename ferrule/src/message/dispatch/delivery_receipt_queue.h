// delivery_receipt_queue.h - the bounded queue between the producers of
// delivery receipts (commits, on any task) and the one sender task.
//
//   PendingDeliveryReceipt item{info, std::move(*share)};
//   if (queue->try_push(item) != PushResult::Queued) ... item is still ours ...
//   while (auto next = co_await queue->next()) ...      // the sender task
//
// Pushing never waits: a full or closed queue refuses and leaves the item
// with the caller. The consumer waits for the first item of a burst and
// takes further ones only when they are already queued. Thread-safe.
#ifndef FERRULE_SRC_MESSAGE_DISPATCH_DELIVERY_RECEIPT_QUEUE_H
#define FERRULE_SRC_MESSAGE_DISPATCH_DELIVERY_RECEIPT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::message::dispatch {

/// One receipt waiting for the sender: the message's info and a share of
/// the client's flush scope, held until the receipt was written or dropped.
struct PendingDeliveryReceipt {
  std::shared_ptr<const MessageInfo> info;
  ferrule::flush_scope::FlushShare share;
};

class DeliveryReceiptQueue {
 public:
  enum class PushResult : std::uint8_t { Queued, Full, Closed };

  /// An open queue of at most `capacity` items (at least 1); `executor`
  /// runs the wake-up's bookkeeping.
  [[nodiscard]] static std::shared_ptr<DeliveryReceiptQueue> create(asio::any_io_executor executor,
                                                                    std::size_t capacity);
  DeliveryReceiptQueue(const DeliveryReceiptQueue&) = delete;
  DeliveryReceiptQueue& operator=(const DeliveryReceiptQueue&) = delete;
  ~DeliveryReceiptQueue();

  /// Queues `item` (moved from only when Queued) and wakes the consumer.
  PushResult try_push(PendingDeliveryReceipt& item);
  /// The next item, waiting while the queue is empty and open; none once
  /// it is closed and empty (or the wait is cancelled).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<PendingDeliveryReceipt>> next();
  /// The next item when one is queued.
  [[nodiscard]] std::optional<PendingDeliveryReceipt> try_next();
  /// Refuses every later push and ends the consumer's wait; what is queued
  /// is still handed out (and dropped with the queue).
  void close();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool is_closed() const;

 private:
  DeliveryReceiptQueue(asio::any_io_executor executor, std::size_t capacity);

  asio::any_io_executor executor_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<PendingDeliveryReceipt> items_;
  bool closed_ = false;
  /// The consumer's wake-up while it waits; fired and dropped by a push or close.
  std::shared_ptr<ferrule::ferrobase::runtime::Event> wake_;
};

}  // namespace ferrule::message::dispatch

#endif  // FERRULE_SRC_MESSAGE_DISPATCH_DELIVERY_RECEIPT_QUEUE_H
