// group_routing_cache.h - the client's group routing cache: a group's JID
// to its routing record (participants, addressing mode, LID to phone-number
// map), in memory (250 groups for an hour by default) or, when the client
// has a CacheStore for it, in that store under "group" keyed by the group
// JID's text form. The client builds it on first use (GroupCacheCell).
#ifndef FERRULE_SRC_CACHE_GROUP_ROUTING_CACHE_H
#define FERRULE_SRC_CACHE_GROUP_ROUTING_CACHE_H

#include <functional>
#include <memory>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/record_codecs.h"

namespace ferrule::cache {

inline constexpr std::string_view kGroupRoutingCacheName = "group";
/// The client's default: 250 groups, each record kept for an hour.
inline constexpr CacheLimit kDefaultGroupRoutingLimit{250, CacheDuration{3'600, 0}};

/// A group's cached metadata: participants, addressing mode, the
/// community-announcement flag and the participants' LID → phone-number
/// map. Shared and immutable once built; records are replaced whole.
using GroupCacheRecord = GroupRoutingInfo;

using GroupRoutingCache = TypedCache<ferrule::ferrobase::binary::Jid, GroupCacheRecord>;

}  // namespace ferrule::cache

// Compiled once, in group_routing_cache.cpp.
extern template class ferrule::cache::PortableCache<
    ferrule::ferrobase::binary::Jid, std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo>>;
extern template class ferrule::cache::TypedCache<ferrule::ferrobase::binary::Jid,
                                                 ferrule::ferrobase::cached_records::GroupRoutingInfo>;

namespace ferrule::cache {

/// Builds the cache, empty: in `store` under "group" when there is one,
/// else in memory within `limit`, whose entry bound is capped at
/// kNetworkFedCacheCeiling (client_cache_config.h) when it is larger.
[[nodiscard]] GroupRoutingCache new_group_routing_cache(const CacheLimit& limit, std::shared_ptr<CacheStore> store,
                                                        CacheClock clock = {});

/// The client's group cache before and after its first use: a client that
/// never looks at a group never builds it. The cell keeps the settings
/// (the configured limit and group store) and builds the cache once, on
/// the first get(); from then on every get() returns that one cache.
class GroupCacheCell {
 public:
  explicit GroupCacheCell(CacheLimit limit = kDefaultGroupRoutingLimit, std::shared_ptr<CacheStore> store = nullptr,
                          CacheClock clock = {});
  GroupCacheCell(GroupCacheCell&&) noexcept;
  GroupCacheCell& operator=(GroupCacheCell&&) noexcept;
  ~GroupCacheCell();

  /// The cache, built by the first call, which runs `on_first_use` just
  /// before building it. Concurrent first callers wait for that one build
  /// and share its cache. Stays valid as long as the cell.
  [[nodiscard]] const GroupRoutingCache& get(const std::function<void()>& on_first_use = {}) const;
  /// The cache when it has been built, else null; never builds it.
  [[nodiscard]] const GroupRoutingCache* built() const noexcept;

  [[nodiscard]] const CacheLimit& limit() const noexcept { return limit_; }
  [[nodiscard]] const std::shared_ptr<CacheStore>& store() const noexcept { return store_; }

 private:
  struct Slot;
  CacheLimit limit_;
  std::shared_ptr<CacheStore> store_;
  CacheClock clock_;
  /// Apart, so that the cell can move while nobody uses it yet.
  std::unique_ptr<Slot> slot_;
};

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_GROUP_ROUTING_CACHE_H
