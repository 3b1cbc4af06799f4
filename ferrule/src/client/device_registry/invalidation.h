// invalidation.h - forgetting what the registry knows about a user: the
// user's device lists (both keys), and which of the user's devices hold the
// own sender key.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_INVALIDATION_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_INVALIDATION_H

#include <cstdint>
#include <expected>
#include <string>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

/// Under the device-topology lock: for each key of `user` (LID first),
/// drops the cached list, deletes the stored row (a failure is logged and
/// the invalidation goes on), drops the cache again (a copy a lookup put
/// back meanwhile), then records the change of every key in the change
/// journal, so that a refresh whose request was in flight does not write
/// the old list back.
[[nodiscard]] Task<void> invalidate_device_cache(RegistryContext registry, std::string user);
/// invalidate_device_cache for a caller that already holds the
/// device-topology lock.
[[nodiscard]] Task<void> invalidate_device_cache_locked(RegistryContext registry, std::string user);

/// Makes every group forget that device `device` of `user` holds the own
/// sender key: deletes the sender-key device rows of the device under both
/// keys, on the user, LID, hosted and hosted LID servers, and drops the
/// groups' in-memory sender-key records that list the device (under both
/// keys; also when the store failed). The store's error is returned
/// unchanged.
[[nodiscard]] Task<std::expected<void, ferrule::ferrobase::store_backend::StoreError>> forget_device_sender_keys(
    RegistryContext registry, std::string user, std::uint16_t device);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_INVALIDATION_H
