// async_channel.h - a bounded multi-producer, single-consumer channel for
// coroutines. Producers never wait: try_send either queues the item or
// hands it back with the reason (full or closed). The one consumer takes
// items without waiting (try_receive) and waits for the next one with
// wait_ready, which a caller can race against a time limit.
//
//   AsyncChannel<Item> channel(executor, 256);
//   if (auto refused = channel.try_send(std::move(item)); !refused) ... refused.error().kind ...
//   while (auto item = channel.try_receive()) ... process *item ...
//   co_await channel.wait_ready();                 // an item is queued, or the channel closed
//
// close() refuses every later send; items queued before it stay and are
// still received. The bound is what keeps a producer fed by the network
// from growing the queue without limit. Thread-safe; the lock is held for
// one queue operation and never across a wait.
#ifndef FERRULE_FERROBASE_SUPPORT_ASYNC_CHANNEL_H
#define FERRULE_FERROBASE_SUPPORT_ASYNC_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::support {

/// A wake-up for one waiting task. A notify while nobody waits is kept (at
/// most one), so a wait started afterwards completes at once: a consumer
/// that checks its queue, then waits, never misses an item queued between.
class ChannelSignal {
 public:
  explicit ChannelSignal(const asio::any_io_executor& executor);
  ~ChannelSignal();
  ChannelSignal(const ChannelSignal&) = delete;
  ChannelSignal& operator=(const ChannelSignal&) = delete;

  /// Wakes the waiting task, or keeps the wake-up for the next wait.
  void notify() noexcept;
  /// Reached once notified; Cancelled when the waiting task is cancelled
  /// first (a pending wake-up then stays for the next wait).
  [[nodiscard]] Task<WaitOutcome> wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

/// Why try_send did not queue an item.
enum class ChannelSendError : std::uint8_t {
  /// The channel holds its bound of items.
  Full,
  /// The channel was closed.
  Closed,
};

/// "channel is full" / "channel is closed".
[[nodiscard]] std::string_view channel_send_error_text(ChannelSendError error) noexcept;

/// A refused item, given back to the sender.
template <class T>
struct ChannelRefusal {
  ChannelSendError kind;
  T item;
};

template <class T>
class AsyncChannel {
 public:
  /// A channel of at most `capacity` queued items (0 is taken as 1).
  AsyncChannel(const asio::any_io_executor& executor, std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), signal_(executor) {}

  /// Queues `item` unless the channel is full or closed; the item comes
  /// back with the reason then.
  [[nodiscard]] std::expected<void, ChannelRefusal<T>> try_send(T item) {
    {
      const std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(ChannelRefusal<T>{ChannelSendError::Closed, std::move(item)});
      if (items_.size() >= capacity_) return std::unexpected(ChannelRefusal<T>{ChannelSendError::Full, std::move(item)});
      items_.push_back(std::move(item));
    }
    signal_.notify();
    return {};
  }

  /// The oldest queued item, or none when the channel is empty.
  [[nodiscard]] std::optional<T> try_receive() {
    const std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  /// Returns once an item is queued or the channel is closed (at once when
  /// either already holds); Cancelled when the waiting task is cancelled
  /// first. Takes no item: the consumer takes it with try_receive, so a
  /// wait cancelled by a time limit never loses one. One consumer only.
  [[nodiscard]] Task<WaitOutcome> wait_ready() {
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (!items_.empty() || closed_) co_return WaitOutcome::Reached;
      }
      const auto outcome = co_await signal_.wait();
      if (outcome != WaitOutcome::Reached) co_return outcome;
    }
  }

  /// Refuses every later send and wakes the consumer; queued items stay.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    signal_.notify();
  }

  [[nodiscard]] bool is_closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return items_.size();
  }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  ChannelSignal signal_;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ASYNC_CHANNEL_H
