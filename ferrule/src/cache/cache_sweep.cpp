#include "ferrule/src/cache/cache_sweep.h"

#include <utility>

#include "ferrule/src/cache/client_cache_config.h"

namespace ferrule::cache {

ferrule::ferrobase::support::Task<void> sweep_caches(std::shared_ptr<const ClientCaches> caches) {
  if (!caches) co_return;
  const ClientCaches& c = *caches;
  co_await c.recent_sent_messages.purge_expired();
  co_await c.retry_counts.purge_expired();
  co_await c.message_marks.purge_expired();
  co_await c.undecryptable_dispatched.purge_expired();
  if (c.receipt_table) c.receipt_table->purge_expired();
  co_await c.pdo_requests.purge_expired();
  co_await c.pdo_resends.purge_expired();
  co_await c.device_lists.purge_expired();
  // [SECTION] sender-key and group-device caches
  if (c.purge_sender_keys) {
    auto purging = c.purge_sender_keys(c);
    co_await std::move(purging);
  }
  if (c.lid_pn) co_await c.lid_pn->purge_expired();
  // A group cache nobody has used yet stays unbuilt.
  if (const GroupRoutingCache* groups = c.group_routing.built()) co_await groups->purge_expired();
  // The untimed caches keep their entries; only the init locks that nobody
  // holds any more go.
  co_await c.session_locks.purge_init_locks();
  co_await c.chat_locks.purge_init_locks();
  co_await c.chat_queues.purge_init_locks();
  co_await c.retry_cache.purge_init_locks();
  co_await c.direct_device_cache.purge_init_locks();
}

}  // namespace ferrule::cache
