// lid_pn_cache.h - the client's pair of LID/phone-number caches: one maps
// the user part of a LID JID to its pair, the other the user part of a
// phone-number JID to the same pair. Each is a TypedCache: in memory by
// default, or kept in the client's CacheStore under "lid_pn_by_lid" and
// "lid_pn_by_pn" when the client has one.
//
//   auto caches = new_lid_pn_caches(config.lid_pn, config.cache_store);
//   auto entry = co_await caches->by_pn().get("15551234567");
#ifndef FERRULE_SRC_CACHE_LID_PN_CACHE_H
#define FERRULE_SRC_CACHE_LID_PN_CACHE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/cached_records/lid_pn_entry.h"
#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/cache/record_codecs.h"

namespace ferrule::cache {

/// How a pair was learned (the stanza layer's vocabulary: the numeric
/// order matters to callers; the text is what is stored and written to
/// JSON).
using ferrule::ferrobase::stanza::LearningSource;
/// The source's text, and its exact, case-sensitive reading ("unknown
/// LearningSource: <text>" otherwise).
using ferrule::ferrobase::cached_records::parse_learning_source;
using ferrule::ferrobase::cached_records::to_text;

}  // namespace ferrule::cache

namespace ferrule::cache {

/// The default entry bound of each in-memory cache of the pair. A send or
/// receive looks a user's pair up together with that user's device list,
/// so the bound follows the device-list cache's 20,000 users: a pair kept
/// longer than its user's device list saves little, as the next send to
/// that user queries the device list (and learns the pair) anyway. An
/// evicted pair is read again from the protocol store's mapping table.
/// Both caches full hold about 12.5 MB of heap (some 620 bytes per pair),
/// where keeping every pair grew without limit (about 500 MB for a million).
inline constexpr std::uint64_t kDefaultMaxEntries = 20'000;

/// The settings of the pair (part of the client's cache configuration).
struct LidPnCacheSettings {
  /// Entry bound of each in-memory cache; when full, the least recently
  /// used pair goes. The largest value means no bound.
  std::uint64_t max_entries = kDefaultMaxEntries;
  /// How long an entry stays valid; none = no expiry.
  std::optional<CacheDuration> time_to_live;
};

inline constexpr std::string_view kByLidName = "lid_pn_by_lid";
inline constexpr std::string_view kByPnName = "lid_pn_by_pn";

using EntryCache = TypedCache<std::string, LidPnEntry>;

}  // namespace ferrule::cache

// Compiled once, in lid_pn_cache.cpp.
extern template class ferrule::cache::PortableCache<
    std::string, std::shared_ptr<const ferrule::cache::LidPnEntry>>;
extern template class ferrule::cache::TypedCache<std::string, ferrule::cache::LidPnEntry>;

namespace ferrule::cache {

/// The pair; shared by all tasks of the client, safe for concurrent use.
class LidPnCache {
 public:
  LidPnCache(EntryCache by_lid, EntryCache by_pn) : by_lid_(std::move(by_lid)), by_pn_(std::move(by_pn)) {}

  /// LID user part → pair.
  [[nodiscard]] const EntryCache& by_lid() const noexcept { return by_lid_; }
  /// Phone-number user part → pair.
  [[nodiscard]] const EntryCache& by_pn() const noexcept { return by_pn_; }

 private:
  EntryCache by_lid_;
  EntryCache by_pn_;
};

/// Builds the pair, empty. With `store`, both caches keep their entries in
/// it under their names with `settings.time_to_live`; without, they live in
/// memory, bounded by `settings.max_entries` (evicting the least recently
/// used pair) and expiring after `settings.time_to_live`. `clock` replaces
/// the monotonic clock of the in-memory caches (tests).
[[nodiscard]] std::shared_ptr<LidPnCache> new_lid_pn_caches(const LidPnCacheSettings& settings,
                                                            std::shared_ptr<CacheStore> store,
                                                            CacheClock clock = {});

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_LID_PN_CACHE_H
