#include "ferrule/src/client/accessors/group_metadata.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::accessors {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::Task;
using ferrule::features::groups::GroupSnapshotStore;

namespace {

/// The snapshots of a client without a store: nothing to write.
class NoSnapshots final : public GroupSnapshotStore {
 public:
  StoreTask<void> put_group_metadata(std::string, Bytes) override { co_return StoreResult<void>(); }
  StoreTask<void> delete_group_metadata(std::string) override { co_return StoreResult<void>(); }
};

std::shared_ptr<GroupSnapshotStore> snapshots_of(const Client& client) {
  if (const auto& store = client.store()) return ferrule::features::groups::protocol_store_snapshots(store);
  return std::make_shared<NoSnapshots>();
}

/// The client's group cache, or an empty one that keeps nothing when the
/// client has no caches.
std::shared_ptr<const ferrule::cache::GroupRoutingCache> cache_of(const Client& client) {
  static const auto kNone = std::make_shared<const ferrule::cache::GroupRoutingCache>(
      ferrule::cache::new_group_routing_cache(ferrule::cache::CacheLimit{0, std::nullopt}, nullptr));
  auto cache = group_cache(client);
  return cache ? cache : kNone;
}

}  // namespace

std::shared_ptr<const ferrule::cache::GroupRoutingCache> group_cache(const Client& client) {
  auto caches = client.caches();
  if (!caches) return nullptr;
  const auto& cache = caches->group_routing.get([] {
    ferrule::ferrobase::support::logger_for("ferrule::client::accessors")
        ->debug("Initializing Group Cache for the first time.");
  });
  // Shares the ownership of the whole cache set, which holds the cache.
  return {std::move(caches), &cache};
}

Task<void> store_group_metadata(std::shared_ptr<const Client> client, Jid group,
                                std::shared_ptr<const ferrule::cache::GroupCacheRecord> record) {
  const auto cache = cache_of(*client);
  auto snapshots = snapshots_of(*client);
  auto storing = ferrule::features::groups::store_group_metadata(std::move(snapshots), *cache,
                                                                 std::move(group), std::move(record));
  co_await std::move(storing);
}

Task<void> invalidate_group_cache(std::shared_ptr<const Client> client, Jid group) {
  const auto cache = cache_of(*client);
  auto snapshots = snapshots_of(*client);
  auto invalidating =
      ferrule::features::groups::invalidate_group_cache(std::move(snapshots), *cache, std::move(group));
  co_await std::move(invalidating);
}

Task<void> patch_group_participants(std::shared_ptr<const Client> client, Jid group,
                                    ferrule::features::groups::ParticipantChange change,
                                    std::vector<Jid> participants) {
  const auto cache = cache_of(*client);
  auto snapshots = snapshots_of(*client);
  auto patching = ferrule::features::groups::patch_participants(std::move(snapshots), *cache,
                                                                std::move(group), change, std::move(participants));
  co_await std::move(patching);
}

}  // namespace ferrule::client::accessors
