#include "ferrule/ferrobase/src/socket/detail/one_shot.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::ferrobase::socket::detail {

struct OneShotEvent::Impl {
  explicit Impl(const asio::any_io_executor& executor) : wake(executor, 1) {}

  mutable std::mutex mutex;
  bool fired = false;
  // A wake-up token kept when nobody waits yet, so a fire between the
  // waiter's check and its wait is never lost.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

OneShotEvent::OneShotEvent(const asio::any_io_executor& executor) : impl_(std::make_unique<Impl>(executor)) {}

OneShotEvent::~OneShotEvent() = default;

void OneShotEvent::fire() {
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->fired) return;
    impl_->fired = true;
  }
  (void)impl_->wake.try_send(boost::system::error_code{});
}

bool OneShotEvent::has_fired() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->fired;
}

ferrule::ferrobase::support::Task<void> OneShotEvent::wait() {
  for (;;) {
    if (has_fired()) co_return;
    auto [ec] = co_await impl_->wake.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled: the caller finds no value
  }
}

}  // namespace ferrule::ferrobase::socket::detail
