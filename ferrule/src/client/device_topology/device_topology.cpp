#include "ferrule/src/client/device_topology/device_topology.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/cache/lid_pn_cache.h"

namespace ferrule::client::device_topology {

DeviceTopology::DeviceTopology(cache::DeviceListCache cache, std::size_t journal_capacity)
    : cache_(std::move(cache)), journal_(journal_capacity) {}

Task<SharedDeviceList> DeviceTopology::cached(std::string user) const { co_return co_await cache_.get(user); }

Task<void> DeviceTopology::fill(std::string user, SharedDeviceList record) const {
  co_await cache_.set(std::move(user), std::move(record));
}

Task<void> DeviceTopology::store(std::string user, SharedDeviceList record, std::vector<std::string> identity_users) {
  identity_users.push_back(user);
  co_await cache_.set(std::move(user), std::move(record));
  journal_.record(identity_users);
}

Task<void> DeviceTopology::store_many(std::vector<std::pair<std::string, SharedDeviceList>> records,
                                      std::vector<std::string> changed_users) {
  for (auto& [user, record] : records) co_await cache_.set(std::move(user), std::move(record));
  // After the writes: a reader that sees this change also sees the lists.
  journal_.record(std::move(changed_users));
}

Task<void> DeviceTopology::forget(std::string user) {
  co_await cache_.remove(user);
  journal_.record({std::move(user)});
}

Task<void> DeviceTopology::purge_expired() const { co_await cache_.maintain(); }

Task<void> DeviceTopology::drop(std::string user) { co_await cache_.remove(user); }

void attach_change_journal(const std::shared_ptr<DeviceTopology>& topology, cache::LidPnCache& pairs) {
  pairs.set_change_journal([weak = std::weak_ptr<DeviceTopology>(topology)](std::vector<std::string> users) {
    if (const auto alive = weak.lock()) alive->journal().record(users);
  });
}

}  // namespace ferrule::client::device_topology
