#include "ferrule/transports/websocket/src/detail/stop_signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::transports::websocket::detail {

using boost::system::error_code;

StopState::StopState(const asio::any_io_executor& executor) : wakeup(executor, 1) {}

void StopState::wake() { (void)wakeup.try_send(error_code{}); }

StopSender::StopSender(std::shared_ptr<StopState> state) noexcept : state_(std::move(state)) {}

StopSender::~StopSender() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_->wake();
}

void StopSender::set() {
  {
    const std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return;
    ++state_->version;
  }
  state_->wake();
}

StopReceiver::StopReceiver(std::shared_ptr<StopState> state) noexcept : state_(std::move(state)) {}

StopReceiver::~StopReceiver() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
}

bool StopReceiver::fired() const {
  const std::lock_guard lock(state_->mutex);
  return state_->version != 0 || !state_->sender_alive;
}

ferrule::ferrobase::support::Task<void> StopReceiver::wait() {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto state = state_;
  for (;;) {
    if (fired()) co_return;
    auto [ec] = co_await state->wakeup.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace ferrule::transports::websocket::detail
