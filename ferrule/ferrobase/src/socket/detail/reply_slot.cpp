#include "ferrule/ferrobase/src/socket/detail/reply_slot.h"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/src/socket/detail/resume_handler.h"

namespace ferrule::ferrobase::socket::detail {

void ReplySlot::complete(std::optional<SendReply> reply) {
  reply_ = std::move(reply);
  // Release: the waiter that sees Done sees the reply. Acquire: the sender
  // that sees Waiting sees the parked continuation.
  if (state_.exchange(State::Done, std::memory_order_acq_rel) == State::Waiting) std::exchange(resume_, nullptr)();
}

void ReplySlot::park(std::move_only_function<void()> resume) {
  resume_ = std::move(resume);
  auto expected = State::Empty;
  if (state_.compare_exchange_strong(expected, State::Waiting, std::memory_order_acq_rel)) return;
  // The reply came between the caller's look and now: resume at once
  // (posted, never inline).
  std::exchange(resume_, nullptr)();
}

ferrule::ferrobase::support::Task<void> ReplySlot::wait() {
  // A named initiation holding a plain pointer: GCC 12 may destroy a
  // temporary inside a co_await expression twice.
  const auto initiation = [this](auto handler) { park(make_resume_handler(std::move(handler))); };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
}

}  // namespace ferrule::ferrobase::socket::detail
