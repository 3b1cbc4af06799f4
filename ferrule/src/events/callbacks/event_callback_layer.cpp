// event_callback_layer.cpp - concurrent and ordered delivery of client
// events to callbacks, and the bounded ordered channel with its waiting
// senders.
#include "ferrule/src/events/callbacks/event_callback_layer.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::events::callbacks {

using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::support::Task;
using ferrule::ferrobase::support::WaitOutcome;

namespace {

std::shared_ptr<spdlog::logger> callback_layer_log() { return ferrule::ferrobase::support::logger_for("ferrule::bot"); }

void log_closed_drop() { callback_layer_log()->debug("ordered event delivery channel closed; dropping event"); }

/// Runs one callback of concurrent delivery; a failing callback costs only
/// its own delivery and is logged.
Task<void> run_concurrent_callback(EventCallback callback, SharedClientEvent event,
                                   std::shared_ptr<ferrule::client::Client> client) {
  bool failed = false;
  try {
    auto call = callback(std::move(event), std::move(client));
    co_await std::move(call);
  } catch (...) {
    failed = true;
  }
  if (failed) callback_layer_log()->warn("concurrent event delivery callback panicked; continuing");
}

}  // namespace

/// The ordered channel: at most `capacity` queued events, then a FIFO of
/// waiting senders. Every field is guarded by `mutex`; wake-ups are fired
/// after it is released.
struct EventCallbackLayer::Channel {
  /// One waiting task of send(): fired when its event was queued
  /// (`admitted`) or when the channel closed first.
  struct SenderSlot {
    explicit SenderSlot(const asio::any_io_executor& executor) : done(executor) {}
    Event done;
    bool admitted = false;
  };
  /// A sender waiting for room; `slot` is null for an event parked by the
  /// bus's synchronous entry, which is delivered even after close().
  struct WaitingSender {
    SharedClientEvent event;
    std::shared_ptr<SenderSlot> slot;
  };
  enum class PushResult : std::uint8_t { Queued, Waiting, Closed };

  Channel(asio::any_io_executor executor_in, std::size_t capacity_in)
      : executor(std::move(executor_in)), capacity(std::max<std::size_t>(capacity_in, 1)) {}

  const asio::any_io_executor executor;
  const std::size_t capacity;
  mutable std::mutex mutex;
  std::deque<SharedClientEvent> queue;
  std::deque<WaitingSender> waiting;
  /// No new events are taken.
  bool closed = false;
  /// The delivery task has ended.
  bool ended = false;
  /// The current backlog (a non-empty waiting list) was logged.
  bool backlog_logged = false;
  std::uint64_t waited = 0;
  /// Fired when an event is queued or the channel closes; replaced by the
  /// next waiting receiver.
  std::shared_ptr<Event> item_ready;

  /// Queues the event, or appends it to the waiting senders (with `slot`,
  /// or parked when it is null).
  PushResult push(SharedClientEvent event, const std::shared_ptr<SenderSlot>& slot) {
    std::shared_ptr<Event> wake;
    bool log_backlog = false;
    std::size_t waiting_now = 0;
    PushResult result = PushResult::Queued;
    {
      const std::lock_guard guard(mutex);
      if (closed) return PushResult::Closed;
      if (waiting.empty() && queue.size() < capacity) {
        queue.push_back(std::move(event));
        wake = std::exchange(item_ready, nullptr);
      } else {
        waiting.push_back(WaitingSender{std::move(event), slot});
        ++waited;
        waiting_now = waiting.size();
        log_backlog = !std::exchange(backlog_logged, true);
        result = PushResult::Waiting;
      }
    }
    if (wake) wake->fire();
    if (log_backlog) {
      callback_layer_log()->warn(
          "ordered event delivery is behind: {} events queued, {} waiting for room; senders wait", capacity,
          waiting_now);
    }
    return result;
  }

  /// Moves waiting senders into the queue while there is room (under the
  /// lock); the admitted slots are returned to be fired.
  std::vector<std::shared_ptr<SenderSlot>> admit_locked() {
    std::vector<std::shared_ptr<SenderSlot>> admitted;
    while (queue.size() < capacity && !waiting.empty()) {
      auto front = std::move(waiting.front());
      waiting.pop_front();
      queue.push_back(std::move(front.event));
      if (front.slot) {
        front.slot->admitted = true;
        admitted.push_back(std::move(front.slot));
      }
    }
    if (waiting.empty()) backlog_logged = false;
    return admitted;
  }

  /// The next event, waiting while there is none; none when the channel is
  /// closed and everything handed in was taken, or the wait was cancelled.
  Task<std::optional<SharedClientEvent>> take() {
    for (;;) {
      std::shared_ptr<Event> wait_on;
      std::optional<SharedClientEvent> next;
      std::vector<std::shared_ptr<SenderSlot>> admitted;
      {
        const std::lock_guard guard(mutex);
        if (queue.empty()) admitted = admit_locked();
        if (!queue.empty()) {
          next.emplace(std::move(queue.front()));
          queue.pop_front();
          auto more = admit_locked();
          admitted.insert(admitted.end(), more.begin(), more.end());
        } else if (closed && waiting.empty()) {
          co_return std::nullopt;
        } else {
          if (!item_ready) item_ready = std::make_shared<Event>(executor);
          wait_on = item_ready;
        }
      }
      if (next) {
        for (const auto& slot : admitted) slot->done.fire();
        co_return next;
      }
      const WaitOutcome outcome = co_await wait_on->wait();
      if (outcome == WaitOutcome::Cancelled) co_return std::nullopt;
    }
  }

  /// No new events; waiting send() tasks are released with false. With
  /// `discard`, everything handed in is dropped as well (the client is gone).
  std::size_t close_channel(bool discard) {
    std::vector<std::shared_ptr<SenderSlot>> released;
    std::shared_ptr<Event> wake;
    std::size_t discarded = 0;
    {
      const std::lock_guard guard(mutex);
      closed = true;
      std::deque<WaitingSender> kept;
      for (auto& sender : waiting) {
        if (sender.slot) {
          released.push_back(std::move(sender.slot));
        } else if (discard) {
          ++discarded;
        } else {
          kept.push_back(std::move(sender));
        }
      }
      waiting = std::move(kept);
      if (discard) {
        discarded += queue.size();
        queue.clear();
      }
      wake = std::exchange(item_ready, nullptr);
    }
    for (const auto& slot : released) {
      log_closed_drop();
      slot->done.fire();
    }
    if (wake) wake->fire();
    return discarded;
  }

  /// A send() that gave up: removes its entry unless it was admitted
  /// meanwhile; whether it was.
  bool withdraw(const std::shared_ptr<SenderSlot>& slot) {
    const std::lock_guard guard(mutex);
    if (slot->admitted) return true;
    const auto found = std::find_if(waiting.begin(), waiting.end(),
                                    [&slot](const WaitingSender& sender) { return sender.slot == slot; });
    if (found != waiting.end()) waiting.erase(found);
    if (waiting.empty()) backlog_logged = false;
    return false;
  }
};

namespace {

using Channel = EventCallbackLayer::Channel;

/// The ordered delivery task: one event at a time, each interested
/// callback in list order, each finished before the next starts.
Task<void> ordered_delivery(std::shared_ptr<Channel> channel,
                            std::shared_ptr<const std::vector<CallbackEntry>> callbacks,
                            std::weak_ptr<ferrule::client::Client> weak_client) {
  for (;;) {
    auto next = co_await channel->take();
    if (!next) break;
    auto client = weak_client.lock();
    if (!client) {
      const std::size_t discarded = channel->close_channel(true) + 1;
      callback_layer_log()->debug("client gone; ordered event delivery ends with {} events undelivered", discarded);
      break;
    }
    const std::uint8_t bit = kind_index(**next);
    for (const auto& entry : *callbacks) {
      if (!entry.mask.has(bit)) continue;
      bool failed = false;
      try {
        auto call = entry.callback(*next, client);
        co_await std::move(call);
      } catch (...) {
        failed = true;
      }
      if (failed) callback_layer_log()->warn("ordered event delivery callback panicked; continuing");
    }
  }
  const std::lock_guard guard(channel->mutex);
  channel->ended = true;
}

InterestMask union_of(const std::vector<CallbackEntry>& callbacks) {
  InterestMask mask;
  for (const auto& entry : callbacks) {
    mask.low |= entry.mask.low;
    mask.high |= entry.mask.high;
  }
  return mask;
}

}  // namespace

std::shared_ptr<EventCallbackLayer> EventCallbackLayer::create(
    std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime, std::weak_ptr<ferrule::client::Client> client,
    std::vector<CallbackEntry> callbacks, DeliveryMode mode, std::size_t ordered_capacity) {
  const InterestMask mask = union_of(callbacks);
  auto shared_callbacks = std::make_shared<const std::vector<CallbackEntry>>(std::move(callbacks));
  std::shared_ptr<Channel> channel;
  if (mode == DeliveryMode::Ordered) {
    channel = std::make_shared<Channel>(runtime->executor(), ordered_capacity);
    runtime->spawn(ordered_delivery(channel, shared_callbacks, client), "ordered event delivery");
  }
  return std::shared_ptr<EventCallbackLayer>(new EventCallbackLayer(
      std::move(runtime), std::move(client), std::move(shared_callbacks), mode, mask, std::move(channel)));
}

EventCallbackLayer::EventCallbackLayer(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                                       std::weak_ptr<ferrule::client::Client> client,
                                       std::shared_ptr<const std::vector<CallbackEntry>> callbacks, DeliveryMode mode,
                                       InterestMask mask, std::shared_ptr<Channel> channel)
    : runtime_(std::move(runtime)),
      client_(std::move(client)),
      callbacks_(std::move(callbacks)),
      mode_(mode),
      mask_(mask),
      channel_(std::move(channel)) {}

EventCallbackLayer::~EventCallbackLayer() { close(); }

void EventCallbackLayer::handle_event(SharedClientEvent event) {
  if (!event) return;
  if (mode_ == DeliveryMode::Ordered) {
    if (channel_->push(std::move(event), nullptr) == Channel::PushResult::Closed) log_closed_drop();
    return;
  }
  auto client = client_.lock();
  if (!client) return;
  const std::uint8_t bit = kind_index(*event);
  for (const auto& entry : *callbacks_) {
    if (!entry.mask.has(bit)) continue;
    runtime_->spawn(run_concurrent_callback(entry.callback, event, client), "event callback");
  }
}

Task<bool> EventCallbackLayer::send(SharedClientEvent event) {
  if (!event) co_return false;
  if (mode_ == DeliveryMode::Concurrent) {
    handle_event(std::move(event));
    co_return true;
  }
  auto slot = std::make_shared<Channel::SenderSlot>(channel_->executor);
  const auto pushed = channel_->push(std::move(event), slot);
  if (pushed == Channel::PushResult::Closed) {
    log_closed_drop();
    co_return false;
  }
  if (pushed == Channel::PushResult::Queued) co_return true;
  const WaitOutcome outcome = co_await slot->done.wait();
  if (outcome == WaitOutcome::Cancelled) co_return channel_->withdraw(slot);
  const std::lock_guard guard(channel_->mutex);
  co_return slot->admitted;
}

void EventCallbackLayer::close() {
  if (channel_) static_cast<void>(channel_->close_channel(false));
}

std::size_t EventCallbackLayer::pending() const {
  if (!channel_) return 0;
  const std::lock_guard guard(channel_->mutex);
  return channel_->queue.size() + channel_->waiting.size();
}

std::uint64_t EventCallbackLayer::waited() const {
  if (!channel_) return 0;
  const std::lock_guard guard(channel_->mutex);
  return channel_->waited;
}

bool EventCallbackLayer::delivery_ended() const {
  if (!channel_) return false;
  const std::lock_guard guard(channel_->mutex);
  return channel_->ended;
}

}  // namespace ferrule::events::callbacks
