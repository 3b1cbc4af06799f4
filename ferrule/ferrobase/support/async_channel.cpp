// async_channel.cpp - the consumer's wake-up: a one-slot channel of empty
// messages. A notify is a non-blocking send that is dropped when a wake-up
// is already pending; a wait is a receive, which Asio cancels with the
// waiting task.
#include "ferrule/ferrobase/support/async_channel.h"

#include <system_error>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::ferrobase::support {

struct ChannelSignal::Impl {
  explicit Impl(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

ChannelSignal::ChannelSignal(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

ChannelSignal::~ChannelSignal() {
  // Ends a wait still pending (its task is being torn down with the owner).
  impl_->channel.close();
}

void ChannelSignal::notify() noexcept { static_cast<void>(impl_->channel.try_send(boost::system::error_code{})); }

Task<WaitOutcome> ChannelSignal::wait() {
  // The state is shared so that a wait resumed after the owner is gone
  // still finds its channel.
  const auto impl = impl_;
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto [error] = co_await impl->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return error ? WaitOutcome::Cancelled : WaitOutcome::Reached;
}

std::string_view channel_send_error_text(ChannelSendError error) noexcept {
  return error == ChannelSendError::Full ? "channel is full" : "channel is closed";
}

}  // namespace ferrule::ferrobase::support
