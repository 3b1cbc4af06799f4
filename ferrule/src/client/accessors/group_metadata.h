// group_metadata.h - the group metadata operations over a client: its
// group cache "group" and its protocol store's group_metadata rows.
//
//   co_await accessors::store_group_metadata(client, group, record);
//   co_await accessors::invalidate_group_cache(client, group);
//
// A client built without caches (tests, tools) still writes and deletes the
// persisted snapshots; a client without a store only keeps the cache.
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_GROUP_METADATA_H
#define FERRULE_SRC_CLIENT_ACCESSORS_GROUP_METADATA_H

#include <memory>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/group_routing_cache.h"
#include "ferrule/src/features/groups/group_metadata_cache.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::accessors {

/// The client's group cache "group", built on the first call ("Initializing
/// Group Cache for the first time.", debug); concurrent first callers share
/// the one build. Null when the client has no caches. The cache lives as
/// long as the returned reference.
[[nodiscard]] std::shared_ptr<const ferrule::cache::GroupRoutingCache> group_cache(const Client& client);

/// groups::store_group_metadata on the client's cache and store.
[[nodiscard]] ferrule::ferrobase::support::Task<void> store_group_metadata(
    std::shared_ptr<const Client> client, ferrule::ferrobase::binary::Jid group,
    std::shared_ptr<const ferrule::cache::GroupCacheRecord> record);

/// groups::invalidate_group_cache on the client's cache and store.
[[nodiscard]] ferrule::ferrobase::support::Task<void> invalidate_group_cache(std::shared_ptr<const Client> client,
                                                                            ferrule::ferrobase::binary::Jid group);

/// groups::patch_participants on the client's cache and store.
[[nodiscard]] ferrule::ferrobase::support::Task<void> patch_group_participants(
    std::shared_ptr<const Client> client, ferrule::ferrobase::binary::Jid group, ferrule::features::groups::ParticipantChange change,
    std::vector<ferrule::ferrobase::binary::Jid> participants);

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_GROUP_METADATA_H
