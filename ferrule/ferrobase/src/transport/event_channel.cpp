#include "ferrule/ferrobase/src/transport/event_channel.h"

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/support/context_shutdown.h"

namespace ferrule::ferrobase::transport {
namespace detail {

namespace {
// A wake-up token: a channel of one value. A token sent while nobody waits
// is kept, so a waiter that checks its condition, unlocks and then waits
// never misses a wake-up; stale tokens only cause one more check.
using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}  // namespace

// Either end may be held past the io_context the channel was made on; the
// wake-up channels belong to that context, so they are let go when it shuts
// down (while its services still exist) and the queue keeps working without
// them: nobody can wait on a context that is gone.
struct EventChannelState final : ferrule::ferrobase::support::ContextShutdownListener {
  EventChannelState(const asio::any_io_executor& executor, std::size_t requested_capacity)
      : capacity(requested_capacity == 0 ? 1 : requested_capacity) {
    readable.emplace(executor, 1);
    writable.emplace(executor, 1);
  }

  /// Caller holds `mutex`.
  static void wake(std::optional<Wakeup>& w) {
    if (w) (void)w->try_send(boost::system::error_code{});
  }

  void on_context_shutdown() noexcept override {
    const std::lock_guard lock(mutex);
    readable.reset();
    writable.reset();
  }

  std::mutex mutex;
  std::deque<TransportEvent> queue;
  std::size_t capacity;
  bool sender_closed = false;
  bool receiver_closed = false;
  std::optional<Wakeup> readable;
  std::optional<Wakeup> writable;
};

}  // namespace detail

// [SECTION] EventReceiver

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannelState> state) noexcept
    : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() noexcept {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->receiver_closed = true;
    state_->queue.clear();
    state_->wake(state_->writable);
  }
  state_.reset();
}

std::optional<TransportEvent> EventReceiver::try_receive() {
  if (!state_) return std::nullopt;
  std::optional<TransportEvent> event;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    event.emplace(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->wake(state_->writable);
  }
  return event;
}

bool EventReceiver::is_closed() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  return state_->sender_closed && state_->queue.empty();
}

ferrule::ferrobase::support::Task<std::optional<TransportEvent>> EventReceiver::receive() {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Keep the state alive across suspensions even if this receiver moves.
  const auto state = state_;
  if (!state) co_return std::nullopt;
  for (;;) {
    {
      const std::lock_guard lock(state->mutex);
      if (!state->queue.empty()) {
        TransportEvent event = std::move(state->queue.front());
        state->queue.pop_front();
        state->wake(state->writable);
        co_return event;
      }
      if (state->sender_closed || state->receiver_closed || !state->readable) co_return std::nullopt;
    }
    auto [ec] = co_await state->readable->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;  // cancelled
  }
}

// [SECTION] EventSender

EventSender::EventSender(std::shared_ptr<detail::EventChannelState> state) noexcept
    : state_(std::move(state)) {}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventSender::~EventSender() { close(); }

void EventSender::close() noexcept {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->sender_closed = true;
    state_->wake(state_->readable);
  }
  state_.reset();
}

bool EventSender::try_send(TransportEvent event) {
  if (!state_) return false;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->receiver_closed || state_->queue.size() >= state_->capacity) return false;
    state_->queue.push_back(std::move(event));
    state_->wake(state_->readable);
  }
  return true;
}

bool EventSender::is_closed() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  return state_->receiver_closed;
}

std::size_t EventSender::queued() const {
  if (!state_) return 0;
  const std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

ferrule::ferrobase::support::Task<bool> EventSender::send(TransportEvent event) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto state = state_;
  if (!state) co_return false;
  for (;;) {
    {
      const std::lock_guard lock(state->mutex);
      if (state->receiver_closed || state->sender_closed) co_return false;
      if (state->queue.size() < state->capacity) {
        state->queue.push_back(std::move(event));
        state->wake(state->readable);
        co_return true;
      }
      if (!state->writable) co_return false;
    }
    auto [ec] = co_await state->writable->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;  // cancelled: the event is dropped
  }
}

ferrule::ferrobase::support::Task<std::pair<EventSender, EventReceiver>> make_event_channel(
    std::size_t capacity) {
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<detail::EventChannelState>(executor, capacity);
  ferrule::ferrobase::support::notify_on_context_shutdown(executor, state);
  co_return std::pair{EventSender{state}, EventReceiver{state}};
}

}  // namespace ferrule::ferrobase::transport
