#include "ferrule/src/client/device_registry/registry_context.h"

#include <utility>

namespace ferrule::client::device_registry {

RegistryContext make_registry_context(std::shared_ptr<Client> client, std::shared_ptr<StoreBackend> store,
                                      cache::DeviceListCache device_lists, std::shared_ptr<cache::LidPnCache> pairs,
                                      std::function<std::int64_t()> now_seconds) {
  auto topology = std::make_shared<device_topology::DeviceTopology>(std::move(device_lists));
  // Pair changes are device-list changes for the memos that trust the
  // journal; the cache takes one journal for its whole life.
  device_topology::attach_change_journal(topology, *pairs);
  // One lock orders the registry's updates and the mapping's own writers,
  // taken before the topology's.
  auto lid_pn_lock = pairs->write_lock();
  return RegistryContext{
      .client = std::move(client),
      .store = std::move(store),
      .topology = std::move(topology),
      .lid_pn = std::move(pairs),
      .lid_pn_lock = std::move(lid_pn_lock),
      .now_seconds = std::move(now_seconds),
      .key_index_marks = std::make_shared<KeyIndexWatermarks>(),
      .account_key = {},
  };
}

}  // namespace ferrule::client::device_registry
