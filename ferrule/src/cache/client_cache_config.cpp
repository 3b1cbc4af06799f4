#include "ferrule/src/cache/client_cache_config.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::cache {

std::uint64_t network_fed_capacity(std::uint64_t capacity, std::string_view cache_name) {
  if (capacity <= kNetworkFedCacheCeiling) return capacity;
  ferrule::ferrobase::support::logger_for("ferrule::cache")
      ->warn("The {} cache is fed by the network and cannot be unbounded; keeping at most {} entries", cache_name,
             kNetworkFedCacheCeiling);
  return kNetworkFedCacheCeiling;
}

CacheLimit network_fed_limit(CacheLimit limit, std::string_view cache_name) {
  limit.max_capacity = network_fed_capacity(limit.max_capacity, cache_name);
  return limit;
}

namespace {

/// A cache from a `CacheLimit`: its bound as given (0 stores nothing), its
/// duration as time to live, no guard.
template <class K, class V>
PortableCache<K, V> timed_cache(const CacheLimit& setting, std::string_view name, const CacheClock& clock) {
  const CacheLimit limit = network_fed_limit(setting, name);
  PortableCacheOptions<V> options;
  options.max_capacity = limit.max_capacity;
  options.time_to_live = limit.time_to_live;
  options.clock = clock;
  return PortableCache<K, V>(std::move(options));
}

/// An untimed, unguarded cache bounded by `capacity` (0 taken as 1 when
/// `raise_zero`).
template <class K, class V>
PortableCache<K, V> bounded_cache(std::uint64_t capacity, std::string_view name, bool raise_zero) {
  PortableCacheOptions<V> options;
  const std::uint64_t bound = network_fed_capacity(capacity, name);
  options.max_capacity = raise_zero && bound == 0 ? 1 : bound;
  return PortableCache<K, V>(std::move(options));
}

}  // namespace

ClientCaches build_client_caches(const ClientCacheConfig& config, CacheClock clock) {
  LidPnCacheSettings lid_pn = config.lid_pn_limit;
  if (!config.lid_pn_store) lid_pn.max_entries = network_fed_capacity(lid_pn.max_entries, "LID/phone-number");
  const CacheLimit lists = config.device_list_store ? config.device_list_limit
                                                   : network_fed_limit(config.device_list_limit, kDeviceListCacheName);
  ClientCaches caches{
      // Only the settings: the cache itself is built on first use.
      .group_routing = GroupCacheCell(config.group_cache_limit, config.group_routing_store, clock),
      .device_lists = new_device_list_cache(lists, config.device_list_store, clock),
      .lid_pn = new_lid_pn_caches(lid_pn, config.lid_pn_store, clock),
      .session_locks = new_session_lock_table(network_fed_capacity(config.session_lock_capacity, "session lock")),
      .chat_locks = new_chat_lock_table(network_fed_capacity(config.chat_lock_capacity, "chat lock")),
      .chat_queues = ChatQueueCache(coordination_cache_options<ChatQueueCache::Value>(
          network_fed_capacity(config.chat_queue_capacity, "chat queue"))),
      .recent_sent_messages =
          timed_cache<SentMessageKey, SentPayload>(config.sent_message_limit, "recent sent message", clock),
      .retry_counts = timed_cache<std::string, RetryCount>(config.retry_count_limit, "retry count", clock),
      .message_marks = timed_cache<std::string, MessageMark>(config.message_mark_limit, "message mark", clock),
      .retry_cache = bounded_cache<std::string, RetryRecordCache::Value>(config.retry_cache_capacity, "retry",
                                                                         /*raise_zero=*/true),
      .undecryptable_dispatched =
          timed_cache<MessageRef, Seen>(config.undecryptable_limit, "undecryptable message", clock),
      .pdo_requests = timed_cache<std::string, PeerDataRequestCache::Value>(config.pdo_request_limit,
                                                                             "peer data request", clock),
      .pdo_resends = timed_cache<MessageRef, Seen>(config.pdo_resend_limit, "peer data resend", clock),
      .direct_device_cache = bounded_cache<ferrule::ferrobase::binary::Jid, DirectDeviceCache::Value>(
          config.direct_device_capacity, "direct device", /*raise_zero=*/false),
      .receipt_table = std::make_shared<ClientReceiptTable>(
          network_fed_limit(config.receipt_table_limit, "receipt table"), clock),
      .group_devices = std::make_shared<GroupDeviceResolution>(config.device_resolution_capacity),
  };
  // [SECTION] sender-key and group-device caches
  return caches;
}

}  // namespace ferrule::cache
