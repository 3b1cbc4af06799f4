// wait_signal.cpp - waits on an optional one-shot signal.
#include "ferrule/ferrobase/src/runtime/wait_signal.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

namespace ferrule::ferrobase::runtime {
namespace {

/// Ends only when the waiting task is cancelled (the other side of the race
/// won).
support::Task<void> never_ending() {
  const auto executor = co_await asio::this_coro::executor;
  Event never(executor);
  const auto outcome = co_await never.wait();
  static_cast<void>(outcome);
}

/// `fired` is the signal's flag as read when the wait was made.
support::Task<void> wait_for(std::shared_ptr<Event> signal, bool fired) {
  if (fired) co_return;
  if (!signal) {
    co_await never_ending();
    co_return;
  }
  // Reached or Cancelled: either way this side of the race is over.
  const auto outcome = co_await signal->wait();
  static_cast<void>(outcome);
}

/// The token's counterpart of wait_for.
support::Task<void> wait_for_token(std::shared_ptr<CancelToken> token, bool fired) {
  if (fired) co_return;
  if (!token) {
    co_await never_ending();
    co_return;
  }
  const auto outcome = co_await token->cancelled();
  static_cast<void>(outcome);
}

}  // namespace

support::Task<void> wait_signal(std::shared_ptr<Event> signal) {
  const bool fired = signal && signal->is_fired();
  return wait_for(std::move(signal), fired);
}

support::Task<void> wait_signal(std::shared_ptr<CancelToken> token) {
  const bool fired = token && token->is_cancelled();
  return wait_for_token(std::move(token), fired);
}

}  // namespace ferrule::ferrobase::runtime
