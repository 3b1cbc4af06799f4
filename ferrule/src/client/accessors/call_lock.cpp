// call_lock.cpp - the stripe choice and the wait for its lock.
#include "ferrule/src/client/accessors/call_lock.h"

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/support/siphash.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::accessors {

std::size_t call_lock_stripe(std::string_view call_id) noexcept {
  ferrule::ferrobase::support::SipHasher<1, 3> hasher(ferrule::ferrobase::support::SipKey{});
  hasher.write(call_id);
  hasher.write_byte(0xFF);
  return static_cast<std::size_t>(hasher.finish() & (kCallLockStripes - 1));
}

ferrule::ferrobase::support::Task<CallLockGuard> lock_call(std::shared_ptr<Client> client, std::string call_id) {
  auto stripe = client->call_lock_stripe(call_lock_stripe(call_id));
  auto locking = stripe->lock();
  auto hold = co_await std::move(locking);
  co_return CallLockGuard{std::move(stripe), std::move(hold)};
}

}  // namespace ferrule::client::accessors
