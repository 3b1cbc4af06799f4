// key_lock.h - the client's text-keyed locks: a text key picks one of the
// client's 16 lock stripes, so work on one key (a call, a Signal address) is
// serialised without a lock per key.
//
//   auto lock = accessors::key_lock(*client, address_text);
//   auto held = co_await lock->lock();
//
// The stripe is the low four bits of SipHash-1-3 under the all-zero key over
// the key's bytes followed by 0xFF, so a key picks the same stripe in every
// run. Different keys may share a stripe and then wait on each other.
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_KEY_LOCK_H
#define FERRULE_SRC_CLIENT_ACCESSORS_KEY_LOCK_H

#include <memory>
#include <string_view>

#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::accessors {

/// The lock of `key`: one of the client's 16 stripes (made on first use),
/// the one lock_call() takes for a call id equal to `key`.
[[nodiscard]] std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> key_lock(Client& client,
                                                                                std::string_view key);

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_KEY_LOCK_H
