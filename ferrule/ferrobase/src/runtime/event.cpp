// event.cpp - the one-time event over a closed channel: closing a channel
// completes every pending and every later receive, which is exactly a
// broadcast that nobody can miss.
#include "ferrule/ferrobase/src/runtime/event.h"

#include <atomic>
#include <system_error>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::ferrobase::runtime {

struct Event::Impl {
  explicit Impl(const asio::any_io_executor& executor) : channel(executor, 0) {}

  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  std::atomic<bool> fired{false};
};

Event::Event(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

Event::~Event() = default;

void Event::fire() noexcept {
  if (impl_->fired.exchange(true)) return;
  impl_->channel.close();
}

bool Event::is_fired() const noexcept { return impl_->fired.load(); }

support::Task<WaitOutcome> Event::wait() {
  // The state is shared so that a wait resumed after the event object is
  // gone still finds its channel.
  const auto impl = impl_;
  if (impl->fired.load()) co_return WaitOutcome::Reached;
  co_await asio::this_coro::throw_if_cancelled(false);
  // Nothing is ever sent: a receive completes when the channel closes
  // (fired) or when the wait is cancelled.
  std::ignore = co_await impl->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return impl->fired.load() ? WaitOutcome::Reached : WaitOutcome::Cancelled;
}

}  // namespace ferrule::ferrobase::runtime
