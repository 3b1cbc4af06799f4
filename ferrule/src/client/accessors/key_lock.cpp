// key_lock.cpp - a text key's lock stripe.
#include "ferrule/src/client/accessors/key_lock.h"

#include "ferrule/src/client/accessors/call_lock.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::accessors {

std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> key_lock(Client& client, std::string_view key) {
  return client.call_lock_stripe(call_lock_stripe(key));
}

}  // namespace ferrule::client::accessors
