// client_signal_address_locks.cpp - the client's one table of per-address
// Signal locks.
#include <memory>
#include <mutex>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client {

ferrule::cache::SessionLockTable Client::signal_address_locks() const {
  if (const auto installed = caches()) return installed->session_locks;
  const std::lock_guard lock(signal_address_locks_mutex_);
  if (!own_signal_address_locks_) {
    own_signal_address_locks_ = std::make_shared<ferrule::cache::SessionLockTable>(
        ferrule::cache::new_session_lock_table(ferrule::cache::kDefaultSessionLockCapacity));
  }
  return *std::static_pointer_cast<ferrule::cache::SessionLockTable>(own_signal_address_locks_);
}

}  // namespace ferrule::client
