// client_cache_config.h - the configuration of every cache the client
// builds at construction, and the construction itself.
//
//   ClientCaches caches = build_client_caches(ClientCacheConfig{});
//
// Every one of these caches is filled from what the network sends (group
// metadata, device lists, LID/phone-number pairs, sent messages and retry
// bookkeeping, per-address and per-chat locks and queues), so none may grow
// without limit: the defaults are finite, and a configuration that asks for
// an unbounded in-memory cache is given kNetworkFedCacheCeiling instead,
// with a warning naming the cache.
#ifndef FERRULE_SRC_CACHE_CLIENT_CACHE_CONFIG_H
#define FERRULE_SRC_CACHE_CLIENT_CACHE_CONFIG_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/client_cache_types.h"
#include "ferrule/src/cache/device_list_cache.h"
#include "ferrule/src/cache/group_routing_cache.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/cache/group_device_cache.h"
#include "ferrule/src/cache/receipt_table.h"

// [SECTION] sender-key and group-device caches
namespace ferrule::sender_key_device_cache {
class SenderKeyCaches;
}  // namespace ferrule::sender_key_device_cache

namespace ferrule::cache {

/// The most entries an in-memory cache fed by the network may hold,
/// whatever its configuration says.
inline constexpr std::uint64_t kNetworkFedCacheCeiling = 100'000;

/// `limit` with an unbounded (or larger than the ceiling) entry bound
/// replaced by kNetworkFedCacheCeiling; logs a warning under
/// "ferrule::cache" naming `cache_name` when it changes anything.
[[nodiscard]] CacheLimit network_fed_limit(CacheLimit limit, std::string_view cache_name);
/// The same for a bare entry bound.
[[nodiscard]] std::uint64_t network_fed_capacity(std::uint64_t capacity, std::string_view cache_name);

/// Sent messages kept in memory for retries. On by default: a retry
/// receipt then finds the message without a store read, and several
/// devices retrying one group message all find it.
inline constexpr CacheLimit kDefaultSentMessageLimit{256, CacheDuration{300, 0}};
inline constexpr CacheLimit kDefaultRetryCountLimit{500, CacheDuration{3'600, 0}};
inline constexpr CacheLimit kDefaultUndecryptableLimit{1'000, CacheDuration{300, 0}};
inline constexpr CacheLimit kDefaultReceiptTableLimit{1'000, CacheDuration{300, 0}};
inline constexpr CacheLimit kDefaultPdoRequestLimit{200, CacheDuration{30, 0}};
inline constexpr CacheLimit kDefaultPdoResendLimit{512, CacheDuration{86'400, 0}};
/// The duration of this one is a time to idle.
inline constexpr CacheLimit kDefaultSenderKeyDeviceLimit{500, CacheDuration{3'600, 0}};
inline constexpr CacheLimit kDefaultMessageMarkLimit{256, CacheDuration{3'600, 0}};
inline constexpr std::uint64_t kDefaultChatQueueCapacity = 5'000;
inline constexpr std::uint64_t kDefaultDirectDeviceCapacity = 512;
inline constexpr std::uint64_t kDefaultRetryCacheCapacity = 4'096;

/// What the client builder configures for the client's caches, each setting
/// named after what it bounds. A `CacheLimit`'s duration is the cache's
/// time to live unless said otherwise; a capacity of 0 stores nothing,
/// except for the lock, queue and retry caches, whose 0 is taken as 1. A
/// store, when given, keeps that cache's entries instead of memory (the
/// store bounds itself).
struct ClientCacheConfig {
  /// The group-metadata cache "group".
  CacheLimit group_cache_limit = kDefaultGroupRoutingLimit;
  /// The device-list cache "device_registry".
  CacheLimit device_list_limit = kDefaultDeviceListLimit;
  /// The LID/phone-number caches (duration: time to idle in memory, time to
  /// live in a store).
  LidPnCacheSettings lid_pn_limit;
  /// `recent_sent_messages`.
  CacheLimit sent_message_limit = kDefaultSentMessageLimit;
  /// `retry_counts`.
  CacheLimit retry_count_limit = kDefaultRetryCountLimit;
  /// `undecryptable_dispatched`.
  CacheLimit undecryptable_limit = kDefaultUndecryptableLimit;
  /// The receipt table.
  CacheLimit receipt_table_limit = kDefaultReceiptTableLimit;
  /// `pdo_requests`.
  CacheLimit pdo_request_limit = kDefaultPdoRequestLimit;
  /// `pdo_resends`.
  CacheLimit pdo_resend_limit = kDefaultPdoResendLimit;
  /// The sender-key device cache (duration: time to idle).
  CacheLimit sender_key_device_limit = kDefaultSenderKeyDeviceLimit;
  /// `message_marks`.
  CacheLimit message_mark_limit = kDefaultMessageMarkLimit;
  std::uint64_t session_lock_capacity = kDefaultSessionLockCapacity;
  std::uint64_t chat_queue_capacity = kDefaultChatQueueCapacity;
  std::uint64_t chat_lock_capacity = kDefaultChatLockCapacity;
  /// Both the group device cache and the distribution-target cache.
  std::uint64_t device_resolution_capacity = kDefaultDeviceResolutionCapacity;
  std::uint64_t direct_device_capacity = kDefaultDirectDeviceCapacity;
  std::uint64_t retry_cache_capacity = kDefaultRetryCacheCapacity;

  std::shared_ptr<CacheStore> group_routing_store;
  std::shared_ptr<CacheStore> device_list_store;
  std::shared_ptr<CacheStore> lid_pn_store;
};

/// The caches a client owns; each is shared by all the client's tasks.
struct ClientCaches {
  /// The group cache "group", built on its first use (never by the sweep).
  GroupCacheCell group_routing;
  DeviceListCache device_lists;
  std::shared_ptr<LidPnCache> lid_pn;
  SessionLockTable session_locks;
  ChatLockTable chat_locks;
  /// Per-chat incoming-message queues; emptied when the connection ends.
  ChatQueueCache chat_queues;
  SentMessageCache recent_sent_messages;
  /// Retry counts keyed "{chat}:{message id}:{sender}".
  RetryCountCache retry_counts;
  MessageMarkCache message_marks;
  RetryRecordCache retry_cache;
  SeenMessageCache undecryptable_dispatched;
  PeerDataRequestCache pdo_requests;
  SeenMessageCache pdo_resends;
  DirectDeviceCache direct_device_cache;
  /// Shared: it has its own mutex.
  std::shared_ptr<ClientReceiptTable> receipt_table;

  // [SECTION] sender-key and group-device caches
  /// The sender-key device cache and the distribution-target memo with its
  /// counters. Their records are types of the sender-key library, which
  /// builds them on this library: build_client_caches leaves this empty,
  /// and the client's builder installs them next to the other caches with
  /// `sender_key_device_cache::install_sender_key_caches(caches, config)`.
  std::shared_ptr<ferrule::sender_key_device_cache::SenderKeyCaches> sender_keys;
  /// The sweep's step for `sender_keys` (drops its expired records), set
  /// together with it by the library that knows its type
  /// (sender_key_device_cache/client_caches.h): this library cannot call
  /// into that one, which builds on it. Null while `sender_keys` is unset.
  ferrule::ferrobase::support::Task<void> (*purge_sender_keys)(const ClientCaches& caches) = nullptr;
  /// The memo of resolved group devices (group_device_cache) with its
  /// counters and switch, bounded by `device_resolution_capacity`.
  std::shared_ptr<GroupDeviceResolution> group_devices;
};

/// Builds every cache of `config`, empty, each in-memory one bounded (see
/// network_fed_limit); the group cache only gets its settings and is built
/// on its first use. `clock` replaces the monotonic clock of the timed
/// in-memory caches (tests).
[[nodiscard]] ClientCaches build_client_caches(const ClientCacheConfig& config, CacheClock clock = {});

/// The options of a lock or queue cache: `capacity` (0 taken as 1), no time
/// limits, evictable only while the cache holds the one reference.
template <class V>
[[nodiscard]] PortableCacheOptions<V> coordination_cache_options(std::uint64_t capacity) {
  PortableCacheOptions<V> options;
  options.max_capacity = capacity == 0 ? 1 : capacity;
  options.evict_guard = [](const V& value) { return only_cache_holds_value(value); };
  return options;
}

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_CLIENT_CACHE_CONFIG_H
