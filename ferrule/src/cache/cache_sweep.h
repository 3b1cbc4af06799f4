// cache_sweep.h - the maintenance sweep of the client's caches: every
// expiring cache, one after another, loses the entries that have expired by
// then (entries nobody reads again would otherwise stay until eviction),
// and every cache drops the initialisation locks nobody holds any more. The
// keepalive loop starts it in the background at every twelfth tick while
// the client is connected.
//
//   runtime->spawn(sweep_caches(client->caches()), "cache sweep");
#ifndef FERRULE_SRC_CACHE_CACHE_SWEEP_H
#define FERRULE_SRC_CACHE_CACHE_SWEEP_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::cache {

struct ClientCaches;

/// Purges the caches in a fixed order, each finishing before the next (so
/// at most one cache lock is held at a time): recent sent messages, retry
/// counts, message marks, undecryptable-message records, the receipt table,
/// peer-data requests and resends, device lists, the sender-key device
/// cache, the LID/phone-number caches, the group cache. Untimed caches only
/// drop idle initialisation locks. Logs nothing, never fails; does nothing
/// without caches.
[[nodiscard]] ferrule::ferrobase::support::Task<void> sweep_caches(std::shared_ptr<const ClientCaches> caches);

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_CACHE_SWEEP_H
