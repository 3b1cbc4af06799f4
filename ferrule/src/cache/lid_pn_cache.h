// lid_pn_cache.h - the client's LID/phone-number mapping cache: both
// directions of every learned pair, the contact hashes that device
// notifications carry instead of a user, the record of the pairs known to be
// in the protocol store, the lock that every read-modify-write of pairs
// holds, and the log of changed keys that lets readers detect a concurrent
// change.
//
//   auto pairs = new_lid_pn_caches(config.lid_pn, config.lid_pn_store);
//   {
//     auto held = co_await pairs->lock();                 // before the device-topology lock
//     co_await lid_pn_cache::insert(*pairs, entry);
//   }
//   auto lid = co_await lid_pn_cache::lid_for_phone(*pairs, "15551234567");
//
// The two direction tables are TypedCaches: in memory by default, or kept in
// the client's CacheStore under "lid_pn_by_lid" and "lid_pn_by_pn". The
// contact-hash table and the record of stored pairs are always in memory.
// Lookups take no lock; lid_pn_cache::upsert must run under lock(). No
// network request may be made while lock() is held.
#ifndef FERRULE_SRC_CACHE_LID_PN_CACHE_H
#define FERRULE_SRC_CACHE_LID_PN_CACHE_H

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/compact_text.h"
#include "ferrule/ferrobase/src/cached_records/lid_pn_entry.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/cache/record_codecs.h"
#include "ferrule/src/client/core/key_change_log.h"

namespace ferrule::cache {

/// How a pair was learned (the stanza layer's vocabulary: the numeric
/// order matters to callers; the text is what is stored and written to
/// JSON).
using ferrule::ferrobase::stanza::LearningSource;
/// The source's text, and its exact, case-sensitive reading ("unknown
/// LearningSource: <text>" otherwise).
using ferrule::client::core::KeyChangeLog;
using ferrule::ferrobase::cached_records::parse_learning_source;
using ferrule::ferrobase::cached_records::to_text;

/// The default entry bound of each in-memory table. A send or receive looks
/// a user's pair up together with that user's device list, so the bound
/// follows the device-list cache's 20,000 users: a pair kept longer than its
/// user's device list saves little, as the next send to that user queries
/// the device list (and learns the pair) anyway. An evicted pair is read
/// again from the protocol store's mapping table. The four tables full hold
/// under 20 MB of heap, where keeping every pair grew without limit with
/// what the network sends.
inline constexpr std::uint64_t kDefaultMaxEntries = 20'000;

/// The settings of the mapping cache (part of the client's cache
/// configuration).
struct LidPnCacheSettings {
  /// Entry bound of each in-memory table; when full, the least recently used
  /// entry goes. The largest value means no bound.
  std::uint64_t max_entries = kDefaultMaxEntries;
  /// In memory: how long an entry stays after its last use (time to idle).
  /// In a CacheStore: the records' time to live. None = no expiry.
  std::optional<CacheDuration> duration;
};

inline constexpr std::string_view kByLidName = "lid_pn_by_lid";
inline constexpr std::string_view kByPnName = "lid_pn_by_pn";

/// LID or phone-number user text → the shared pair.
using EntryCache = TypedCache<std::string, LidPnEntry>;
/// A 24-bit contact hash as a table key.
struct ContactHashKey {
  std::uint32_t value = 0;
  friend bool operator==(const ContactHashKey&, const ContactHashKey&) = default;
};
inline void append_key_bytes(std::string& out, ContactHashKey key) {
  append_key_bytes(out, key.value);
}
inline std::string cache_key_text(ContactHashKey key) {
  return std::to_string(key.value);
}

/// Contact hash → LID text.
using ContactHashCache = TypedCache<ContactHashKey, std::string>;
/// Phone-number text → LID text of the pairs known to be in the store.
using PersistedPairs = TypedCache<std::string, std::string>;

/// Where the cache reports the user texts of mapping changes for readers of
/// device lists: the client's journal of device-registry changes.
using ChangeJournalSink = std::function<void(std::vector<std::string>)>;

}  // namespace ferrule::cache

// Compiled once, in lid_pn_cache.cpp.
extern template class ferrule::cache::PortableCache<std::string,
                                                    std::shared_ptr<const ferrule::cache::LidPnEntry>>;
extern template class ferrule::cache::TypedCache<std::string, ferrule::cache::LidPnEntry>;
extern template class ferrule::cache::PortableCache<ferrule::cache::ContactHashKey,
                                                    std::shared_ptr<const std::string>>;
extern template class ferrule::cache::TypedCache<ferrule::cache::ContactHashKey, std::string>;
extern template class ferrule::cache::PortableCache<std::string, std::shared_ptr<const std::string>>;
extern template class ferrule::cache::TypedCache<std::string, std::string>;

namespace ferrule::cache {

/// The mapping cache of one client; shared by all its tasks, safe for
/// concurrent use.
class LidPnCache {
 public:
  /// The tables; `first_seq` starts the change log (KeyChangeLog::kOff:
  /// changes are never recorded).
  LidPnCache(EntryCache by_lid, EntryCache by_pn, ContactHashCache by_contact_hash,
             PersistedPairs persisted_pairs, std::uint64_t first_seq);
  LidPnCache(const LidPnCache&) = delete;
  LidPnCache& operator=(const LidPnCache&) = delete;

  /// LID user text → pair.
  [[nodiscard]] const EntryCache& by_lid() const noexcept { return by_lid_; }
  /// Phone-number user text → pair.
  [[nodiscard]] const EntryCache& by_pn() const noexcept { return by_pn_; }
  /// Contact hash → LID text.
  [[nodiscard]] const ContactHashCache& by_contact_hash() const noexcept { return by_contact_hash_; }
  /// Phone number → LID of the pairs known to be stored.
  [[nodiscard]] const PersistedPairs& persisted_pairs() const noexcept { return persisted_pairs_; }

  /// Waits for and takes the write lock, held across every read-then-update
  /// of pairs (before the device-topology lock; never across a network
  /// request). Released when the hold is dropped.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> lock() const;
  /// The write lock itself, for code that keeps its own handle on it.
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>& write_lock() const noexcept {
    return write_lock_;
  }

  /// The log of hashed keys that mapping changes touched.
  [[nodiscard]] KeyChangeLog& change_log() const noexcept { return *change_log_; }

  /// True when the record of stored pairs maps `pn` to exactly `lid`.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> is_persisted(std::string_view pn,
                                                                     std::string_view lid) const;
  /// Records that the pair (`pn`, `lid`) is in the protocol store.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> mark_persisted(
      std::string pn, std::shared_ptr<const std::string> lid) const;
  /// Drops expired entries of by_lid, by_pn, by_contact_hash and
  /// persisted_pairs, in that order (a store-backed table owns its expiry).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> purge_expired() const;

  /// Attaches the client's change journal; only the first call counts.
  void set_change_journal(ChangeJournalSink journal);
  /// The attached journal, or null.
  [[nodiscard]] std::shared_ptr<const ChangeJournalSink> change_journal() const;

 private:
  EntryCache by_lid_;
  EntryCache by_pn_;
  ContactHashCache by_contact_hash_;
  PersistedPairs persisted_pairs_;
  std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> write_lock_;
  std::unique_ptr<KeyChangeLog> change_log_;
  mutable std::mutex journal_mutex_;
  std::shared_ptr<const ChangeJournalSink> change_journal_;
};

/// Builds the cache, empty. With `store`, by_lid and by_pn keep their
/// entries in it under their names with `settings.duration` as time to
/// live, and the change log is off (another user of the store may change a
/// pair unseen). Without, every table lives in memory bounded by
/// `settings.max_entries` (least recently used first out) and idles out
/// after `settings.duration`, and the change log records from 0. The
/// contact-hash table and the record of stored pairs always live in memory
/// with the same bound and idle time. `clock` replaces the monotonic clock
/// of the in-memory tables (tests).
[[nodiscard]] std::shared_ptr<LidPnCache> new_lid_pn_caches(const LidPnCacheSettings& settings,
                                                            std::shared_ptr<CacheStore> store,
                                                            CacheClock clock = {});

/// A stored mapping row as an entry: texts copied, created_at kept,
/// updated_at dropped, an unknown source text read as Other.
[[nodiscard]] LidPnEntry lid_pn_entry_from_row(
    const ferrule::ferrobase::store_backend::LidPnMappingEntry& row);

}  // namespace ferrule::cache

namespace ferrule::cache::lid_pn_cache {

template <class T>
using Task = ferrule::ferrobase::support::Task<T>;
using SharedEntry = std::shared_ptr<const LidPnEntry>;

/// The 24-bit contact hash of a user text: the first three bytes of
/// MD5(text + "ZU_ADD_NOTIF"), big-endian. None only when MD5 is unavailable.
[[nodiscard]] std::optional<std::uint32_t> contact_hash(std::string_view user);

// Lookups: no lock needed; never fail (a store failure is a miss).

/// The LID of a phone number.
[[nodiscard]] Task<std::optional<ferrule::ferrobase::binary::CompactText>> lid_for_phone(
    const LidPnCache& cache, std::string_view pn);
/// The phone number of a LID.
[[nodiscard]] Task<std::optional<std::string>> phone_for_lid(const LidPnCache& cache, std::string_view lid);
/// The pair of a LID / of a phone number (shared, not copied), or null.
[[nodiscard]] Task<SharedEntry> entry_for_lid(const LidPnCache& cache, std::string_view lid);
[[nodiscard]] Task<SharedEntry> entry_for_phone(const LidPnCache& cache, std::string_view pn);
/// entry_for_lid when `is_lid`, else entry_for_phone.
[[nodiscard]] Task<SharedEntry> entry_for(const LidPnCache& cache, std::string_view user, bool is_lid);
/// The LID a contact hash stands for.
[[nodiscard]] Task<std::optional<std::string>> lid_for_contact_hash(const LidPnCache& cache,
                                                                    std::uint32_t hash);
/// True when the pair is recorded as stored and both directions agree on it.
[[nodiscard]] Task<bool> is_settled_pair(const LidPnCache& cache, std::string_view pn, std::string_view lid);

// Updates: the caller holds cache.lock() from before its reads.

/// Applies one pair: the LID direction always takes it, the phone-number
/// direction only when its current pair is not newer (created_at); the
/// contact hashes follow, the keys it changes are logged in the change log
/// while the tables are written, and with `record_in_journal` the pair's two
/// texts are recorded in the attached journal. A pair already stored as it
/// is replaces the entry objects but logs nothing.
[[nodiscard]] Task<void> upsert(const LidPnCache& cache, LidPnEntry entry, bool record_in_journal);
/// A pair learned at run time: upsert with the journal.
[[nodiscard]] Task<void> insert(const LidPnCache& cache, LidPnEntry entry);

/// The one-pass load of the stored pairs at start-up: under the lock, every
/// row applied in order (upsert without the journal), each row still current
/// for its phone number marked persisted, then one journal change for all
/// their texts. Logs the count and the time taken.
[[nodiscard]] Task<void> warm_up(const LidPnCache& cache,
                                 std::span<const ferrule::ferrobase::store_backend::LidPnMappingEntry> rows);

}  // namespace ferrule::cache::lid_pn_cache

#endif  // FERRULE_SRC_CACHE_LID_PN_CACHE_H
