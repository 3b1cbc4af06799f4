// with_timeout.cpp - the race of a task against a sleep.
#include "ferrule/ferrobase/src/runtime/with_timeout.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::runtime::detail {

support::Task<bool> finishes_within(std::shared_ptr<AsyncRuntime> runtime, Duration duration,
                                    support::Task<void> body) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;
  // wait_for_one: the first to end wins and the other is cancelled; the
  // group completes once both have ended, so the body's clean-up is done.
  auto [order, body_error, sleep_error, slept] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(body), asio::deferred),
                                                       asio::co_spawn(executor, runtime->sleep(duration), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (body_error) support::on_stray_exception("with_timeout body", body_error);
  if (sleep_error) support::on_stray_exception("with_timeout sleep", sleep_error);
  static_cast<void>(slept);
  co_return order[0] == 0;
}

}  // namespace ferrule::ferrobase::runtime::detail
