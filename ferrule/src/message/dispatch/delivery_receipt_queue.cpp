// delivery_receipt_queue.cpp - a mutex-guarded deque with a one-shot
// wake-up per wait of the single consumer.
#include "ferrule/src/message/dispatch/delivery_receipt_queue.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::message::dispatch {

DeliveryReceiptQueue::DeliveryReceiptQueue(asio::any_io_executor executor, std::size_t capacity)
    : executor_(std::move(executor)), capacity_(capacity == 0 ? 1 : capacity) {}

DeliveryReceiptQueue::~DeliveryReceiptQueue() = default;

std::shared_ptr<DeliveryReceiptQueue> DeliveryReceiptQueue::create(asio::any_io_executor executor,
                                                                   std::size_t capacity) {
  return std::shared_ptr<DeliveryReceiptQueue>(new DeliveryReceiptQueue(std::move(executor), capacity));
}

DeliveryReceiptQueue::PushResult DeliveryReceiptQueue::try_push(PendingDeliveryReceipt& item) {
  std::shared_ptr<ferrule::ferrobase::runtime::Event> wake;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return PushResult::Closed;
    if (items_.size() >= capacity_) return PushResult::Full;
    items_.push_back(std::move(item));
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake->fire();
  return PushResult::Queued;
}

std::optional<PendingDeliveryReceipt> DeliveryReceiptQueue::try_next() {
  const std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

ferrule::ferrobase::support::Task<std::optional<PendingDeliveryReceipt>> DeliveryReceiptQueue::next() {
  while (true) {
    std::shared_ptr<ferrule::ferrobase::runtime::Event> wake;
    {
      const std::lock_guard lock(mutex_);
      if (!items_.empty()) {
        auto item = std::move(items_.front());
        items_.pop_front();
        co_return item;
      }
      if (closed_) co_return std::nullopt;
      if (!wake_) wake_ = std::make_shared<ferrule::ferrobase::runtime::Event>(executor_);
      wake = wake_;
    }
    auto waiting = wake->wait();
    const auto outcome = co_await std::move(waiting);
    if (outcome == ferrule::ferrobase::support::WaitOutcome::Cancelled) co_return std::nullopt;
  }
}

void DeliveryReceiptQueue::close() {
  std::shared_ptr<ferrule::ferrobase::runtime::Event> wake;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake->fire();
}

std::size_t DeliveryReceiptQueue::size() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

bool DeliveryReceiptQueue::is_closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace ferrule::message::dispatch
