// sender_key_device_cache.h - the client's cache of sender-key device
// records: group JID text → the group's shared SenderKeyDeviceRecord.
//
//   auto record = co_await sender_key_device_cache::get_or_load(cache, group_text, loader);
//   co_await sender_key_device_cache::invalidate_group(cache, group_text);   // after new holders were stored
//
// A group's record is loaded from the store the first time a send needs
// it, with at most one load per group in flight (the others wait for it),
// and handed out by reference; a record dropped from the cache stays valid
// for whoever holds it. The cache never touches the stored rows: whoever
// changes them drops the records, and the next lookup reloads.
//
// By default 500 groups, each dropped after an hour without a lookup.
#ifndef FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_DEVICE_CACHE_H
#define FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_DEVICE_CACHE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_record.h"

namespace ferrule::sender_key_device_cache {

using RecordRef = std::shared_ptr<const SenderKeyDeviceRecord>;
using RecordTable = ferrule::cache::PortableCache<std::string, RecordRef>;

/// Builds a group's record from the store. Never fails: a failed read is
/// an empty record (see send::load_sender_key_devices).
using RecordLoader = std::function<ferrule::ferrobase::support::Task<RecordRef>(std::string group)>;

class SenderKeyDeviceCache {
 public:
  /// An empty cache within `limit` (the client's sender_key_device_limit:
  /// its duration is a time to idle; no time to live); its entry bound
  /// never exceeds the ceiling of network-fed caches. `clock` replaces the
  /// monotonic clock (tests).
  explicit SenderKeyDeviceCache(const ferrule::cache::CacheLimit& limit = ferrule::cache::kDefaultSenderKeyDeviceLimit,
                                ferrule::cache::CacheClock clock = {});

  [[nodiscard]] const RecordTable& table() const noexcept { return table_; }

 private:
  RecordTable table_;
};

/// The group's record: the cached one, else the one `load` builds (one
/// load per group at a time; concurrent callers of a loading group wait and
/// receive its record). Never fails. The cache must outlive the call.
[[nodiscard]] ferrule::ferrobase::support::Task<RecordRef> get_or_load(const SenderKeyDeviceCache& cache,
                                                                      std::string group, RecordLoader load);

/// Drops the group's record (the stored rows are left alone). Holders of
/// the record go on reading it unchanged.
[[nodiscard]] ferrule::ferrobase::support::Task<void> invalidate_group(const SenderKeyDeviceCache& cache,
                                                                      std::string group);

/// Drops the record of every group that lists device `device` of `user`
/// (user text only; each user form of a removed device gets its own call),
/// whatever its has_key flag. Examines a snapshot of the entries; each
/// removal takes the lock on its own.
[[nodiscard]] ferrule::ferrobase::support::Task<void> forget_devices(const SenderKeyDeviceCache& cache,
                                                                    std::string user, std::uint16_t device);

/// The in-place half of marking devices as needing a fresh distribution
/// message, after the rows were written: when the group is cached, clears
/// the listed devices' flags (clear_flags). The record is not reloaded.
[[nodiscard]] ferrule::ferrobase::support::Task<void> forget_in_place(
    const SenderKeyDeviceCache& cache, std::string group, std::vector<ferrule::ferrobase::binary::Jid> devices);

/// The maintenance sweep's step: drops expired records.
[[nodiscard]] ferrule::ferrobase::support::Task<void> purge_expired(const SenderKeyDeviceCache& cache);

}  // namespace ferrule::sender_key_device_cache

// Compiled once, in sender_key_device_cache.cpp.
extern template class ferrule::cache::PortableCache<std::string, ferrule::sender_key_device_cache::RecordRef>;

#endif  // FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_DEVICE_CACHE_H
