#include "ferrule/src/cache/lid_pn_cache.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <limits>
#include <utility>

#include "ferrule/ferrobase/src/crypto/md5.h"
#include "ferrule/ferrobase/support/duration_debug.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/cache_store_impl.h"

namespace ferrule::cache {

template class PortableCache<std::string, std::shared_ptr<const LidPnEntry>>;
template class TypedCache<std::string, LidPnEntry>;
template class PortableCache<ContactHashKey, std::shared_ptr<const std::string>>;
template class TypedCache<ContactHashKey, std::string>;
template class PortableCache<std::string, std::shared_ptr<const std::string>>;
template class TypedCache<std::string, std::string>;

namespace {

template <class Value>
PortableCacheOptions<Value> memory_options(const LidPnCacheSettings& settings, const CacheClock& clock) {
  PortableCacheOptions<Value> options;
  options.max_capacity = settings.max_entries;
  options.time_to_idle = settings.duration;
  options.clock = clock;
  options.eviction_order = EvictionOrder::LeastRecentlyUsed;
  return options;
}

template <class Cache>
Cache memory_table(const LidPnCacheSettings& settings, const CacheClock& clock) {
  return Cache::memory(typename Cache::Memory(memory_options<typename Cache::Value>(settings, clock)));
}

}  // namespace

LidPnCache::LidPnCache(EntryCache by_lid, EntryCache by_pn, ContactHashCache by_contact_hash,
                       PersistedPairs persisted_pairs, std::uint64_t first_seq)
    : by_lid_(std::move(by_lid)),
      by_pn_(std::move(by_pn)),
      by_contact_hash_(std::move(by_contact_hash)),
      persisted_pairs_(std::move(persisted_pairs)),
      write_lock_(std::make_shared<ferrule::ferrobase::support::AsyncMutex>()),
      change_log_(std::make_unique<KeyChangeLog>(first_seq)) {}

ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> LidPnCache::lock() const {
  return write_lock_->lock();
}

ferrule::ferrobase::support::Task<bool> LidPnCache::is_persisted(std::string_view pn,
                                                                 std::string_view lid) const {
  const auto stored = co_await persisted_pairs_.get(std::string(pn));
  const bool same = stored && *stored == lid;
  co_return same;
}

ferrule::ferrobase::support::Task<void> LidPnCache::mark_persisted(
    std::string pn, std::shared_ptr<const std::string> lid) const {
  co_await persisted_pairs_.set(std::move(pn), std::move(lid));
}

ferrule::ferrobase::support::Task<void> LidPnCache::purge_expired() const {
  co_await by_lid_.maintain();
  co_await by_pn_.maintain();
  co_await by_contact_hash_.maintain();
  co_await persisted_pairs_.maintain();
}

void LidPnCache::set_change_journal(ChangeJournalSink journal) {
  std::lock_guard hold(journal_mutex_);
  if (change_journal_ || !journal) return;
  change_journal_ = std::make_shared<const ChangeJournalSink>(std::move(journal));
}

std::shared_ptr<const ChangeJournalSink> LidPnCache::change_journal() const {
  std::lock_guard hold(journal_mutex_);
  return change_journal_;
}

std::shared_ptr<LidPnCache> new_lid_pn_caches(const LidPnCacheSettings& settings,
                                              std::shared_ptr<CacheStore> store, CacheClock clock) {
  auto by_contact_hash = memory_table<ContactHashCache>(settings, clock);
  auto persisted_pairs = memory_table<PersistedPairs>(settings, clock);
  if (store) {
    auto by_lid = EntryCache::store(store, std::string(kByLidName), settings.duration);
    auto by_pn = EntryCache::store(std::move(store), std::string(kByPnName), settings.duration);
    return std::make_shared<LidPnCache>(std::move(by_lid), std::move(by_pn), std::move(by_contact_hash),
                                        std::move(persisted_pairs), KeyChangeLog::kOff);
  }
  // In memory the log stays on whatever the bound: eviction and idle expiry
  // only drop pairs, and a dropped pair that comes back goes through upsert,
  // which logs it.
  return std::make_shared<LidPnCache>(memory_table<EntryCache>(settings, clock),
                                      memory_table<EntryCache>(settings, clock), std::move(by_contact_hash),
                                      std::move(persisted_pairs), 0);
}

LidPnEntry lid_pn_entry_from_row(const ferrule::ferrobase::store_backend::LidPnMappingEntry& row) {
  const auto source = parse_learning_source(row.learning_source);
  return LidPnEntry{std::make_shared<const std::string>(row.lid),
                    std::make_shared<const std::string>(row.phone_number), row.created_at,
                    source ? *source : LearningSource::Other};
}

}  // namespace ferrule::cache

namespace ferrule::cache::lid_pn_cache {

namespace {

constexpr std::string_view kContactHashSuffix = "ZU_ADD_NOTIF";

auto log() {
  return ferrule::ferrobase::support::logger_for("ferrule::lid_pn_cache");
}

}  // namespace

std::optional<std::uint32_t> contact_hash(std::string_view user) {
  auto md5 = ferrule::ferrobase::crypto::Md5::create();
  if (!md5) {
    log()->warn("MD5 is unavailable; contact hash not computed");
    return std::nullopt;
  }
  md5->update(user);
  md5->update(kContactHashSuffix);
  const auto digest = std::move(*md5).finalize();
  if (!digest) {
    log()->warn("MD5 failed; contact hash not computed");
    return std::nullopt;
  }
  return (static_cast<std::uint32_t>((*digest)[0]) << 16) | (static_cast<std::uint32_t>((*digest)[1]) << 8) |
         static_cast<std::uint32_t>((*digest)[2]);
}

// [lookups]

Task<std::optional<ferrule::ferrobase::binary::CompactText>> lid_for_phone(const LidPnCache& cache,
                                                                           std::string_view pn) {
  const auto entry = co_await cache.by_pn().get(std::string(pn));
  if (!entry) co_return std::nullopt;
  co_return ferrule::ferrobase::binary::CompactText(std::string_view(*entry->lid));
}

Task<std::optional<std::string>> phone_for_lid(const LidPnCache& cache, std::string_view lid) {
  const auto entry = co_await cache.by_lid().get(std::string(lid));
  if (!entry) co_return std::nullopt;
  co_return *entry->phone_number;
}

Task<SharedEntry> entry_for_lid(const LidPnCache& cache, std::string_view lid) {
  co_return co_await cache.by_lid().get(std::string(lid));
}

Task<SharedEntry> entry_for_phone(const LidPnCache& cache, std::string_view pn) {
  co_return co_await cache.by_pn().get(std::string(pn));
}

Task<SharedEntry> entry_for(const LidPnCache& cache, std::string_view user, bool is_lid) {
  if (is_lid) co_return co_await entry_for_lid(cache, user);
  co_return co_await entry_for_phone(cache, user);
}

Task<std::optional<std::string>> lid_for_contact_hash(const LidPnCache& cache, std::uint32_t hash) {
  const auto lid = co_await cache.by_contact_hash().get(ContactHashKey{hash});
  if (!lid) co_return std::nullopt;
  co_return *lid;
}

Task<bool> is_settled_pair(const LidPnCache& cache, std::string_view pn, std::string_view lid) {
  const bool persisted = co_await cache.is_persisted(pn, lid);
  if (!persisted) co_return false;
  const auto by_pn = co_await cache.by_pn().get(std::string(pn));
  if (!by_pn || *by_pn->lid != lid) co_return false;
  const auto by_lid = co_await cache.by_lid().get(std::string(lid));
  const bool agrees = by_lid && *by_lid->phone_number == pn;
  co_return agrees;
}

// [updates]

Task<void> upsert(const LidPnCache& cache, LidPnEntry entry, bool record_in_journal) {
  const auto old_by_pn = co_await cache.by_pn().get(*entry.phone_number);
  const bool pn_side = !old_by_pn || old_by_pn->created_at <= entry.created_at;
  const auto old_by_lid = co_await cache.by_lid().get(*entry.lid);

  const bool unchanged = old_by_lid && *old_by_lid->phone_number == *entry.phone_number &&
                         (!pn_side || (old_by_pn && *old_by_pn->lid == *entry.lid));
  KeyChangeLog::WriteGuard write;
  if (!unchanged) {
    std::string_view keys[4];
    std::size_t count = 0;
    keys[count++] = *entry.lid;
    keys[count++] = *entry.phone_number;
    if (old_by_pn) keys[count++] = *old_by_pn->lid;
    if (old_by_lid) keys[count++] = *old_by_lid->phone_number;
    write = cache.change_log().begin_write(std::span<const std::string_view>(keys, count));
  }

  auto shared = std::make_shared<const LidPnEntry>(std::move(entry));
  co_await cache.by_lid().set(*shared->lid, shared);
  if (const auto hash = contact_hash(*shared->lid)) {
    co_await cache.by_contact_hash().set(ContactHashKey{*hash}, shared->lid);
  }
  if (pn_side) {
    if (const auto hash = contact_hash(*shared->phone_number)) {
      co_await cache.by_contact_hash().set(ContactHashKey{*hash}, shared->lid);
    }
    co_await cache.by_pn().set(*shared->phone_number, shared);
  }
  if (record_in_journal) {
    if (const auto journal = cache.change_journal()) (*journal)({*shared->lid, *shared->phone_number});
  }
  write.end();
}

Task<void> insert(const LidPnCache& cache, LidPnEntry entry) {
  co_await upsert(cache, std::move(entry), true);
}

Task<void> warm_up(const LidPnCache& cache,
                   std::span<const ferrule::ferrobase::store_backend::LidPnMappingEntry> rows) {
  const std::uint64_t started = monotonic_nanos();
  auto held = co_await cache.lock();
  std::vector<std::string> keys;
  keys.reserve(rows.size() * 2);
  std::size_t count = 0;
  for (const auto& row : rows) {
    auto entry = lid_pn_entry_from_row(row);
    const auto lid = entry.lid;
    const auto pn = entry.phone_number;
    co_await upsert(cache, std::move(entry), false);
    keys.push_back(*lid);
    keys.push_back(*pn);
    const auto current = co_await cache.by_pn().get(*pn);
    if (current && *current->lid == *lid) co_await cache.mark_persisted(*pn, lid);
    ++count;
  }
  if (!keys.empty()) {
    if (const auto journal = cache.change_journal()) (*journal)(std::move(keys));
  }
  const std::uint64_t elapsed = monotonic_nanos() - started;
  const auto shown = elapsed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? std::chrono::nanoseconds::max()
                         : std::chrono::nanoseconds(static_cast<std::int64_t>(elapsed));
  log()->debug("LID-PN cache warmed up with {} entries in {}", count,
               ferrule::ferrobase::support::debug_duration(shown));
  held.release();
}

}  // namespace ferrule::cache::lid_pn_cache
