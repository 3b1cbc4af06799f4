// group_routing_cache.h - the client's group routing cache: a group's JID
// to its routing record (participants, addressing mode, LID to phone-number
// map), in memory (250 groups for an hour by default) or, when the client
// has a CacheStore for it, in that store under "group" keyed by the group
// JID's text form.
#ifndef FERRULE_SRC_CACHE_GROUP_ROUTING_CACHE_H
#define FERRULE_SRC_CACHE_GROUP_ROUTING_CACHE_H

#include <memory>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/record_codecs.h"

namespace ferrule::cache {

inline constexpr std::string_view kGroupRoutingCacheName = "group";
/// The client's default: 250 groups, each record kept for an hour.
inline constexpr CacheLimit kDefaultGroupRoutingLimit{250, CacheDuration{3'600, 0}};

using GroupRoutingCache = TypedCache<ferrule::ferrobase::binary::Jid, GroupRoutingInfo>;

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

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_GROUP_ROUTING_CACHE_H
