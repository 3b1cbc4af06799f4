// call_lock.h - serialises the work on one call: every call id maps to one
// of the client's 16 lock stripes, and the work holds that stripe's lock.
//
//   auto held = co_await accessors::lock_call(client, call_id);   // until `held` goes
//
// Different calls may share a stripe; their work is then serialised too.
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_CALL_LOCK_H
#define FERRULE_SRC_CLIENT_ACCESSORS_CALL_LOCK_H

#include <cstddef>
#include <memory>
#include <string_view>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::accessors {

/// The number of a client's call lock stripes.
inline constexpr std::size_t kCallLockStripes = 16;

/// The stripe of `call_id`: the low 4 bits of SipHash-1-3 under two zero
/// keys over the id's bytes followed by one byte 0xFF.
[[nodiscard]] std::size_t call_lock_stripe(std::string_view call_id) noexcept;

/// A held call lock: keeps its stripe alive and locked until it is dropped.
struct CallLockGuard {
  std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> stripe;
  ferrule::ferrobase::support::AsyncHold hold;
};

/// Waits for the lock of `call_id`'s stripe (creating the client's 16
/// stripes on first use) and returns it held.
[[nodiscard]] ferrule::ferrobase::support::Task<CallLockGuard> lock_call(std::shared_ptr<Client> client,
                                                                         std::string call_id);

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_CALL_LOCK_H
