#include "ferrule/src/client/sender_keys/client_host.h"

#include <string>
#include <utility>
#include <vector>

#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::sender_keys {

using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::Task;

namespace {

/// The tracking rows of a client without a store.
class NoRows final : public ferrule::sender_key_device_cache::SenderKeyRows {
 public:
  StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string) override {
    co_return std::unexpected(StoreError::invalid_config("no protocol store"));
  }
  StoreTask<void> set_sender_key_status(std::string, std::vector<SenderKeyDeviceStatus>) override {
    co_return std::unexpected(StoreError::invalid_config("no protocol store"));
  }
  StoreTask<void> clear_sender_key_devices(std::string) override {
    co_return std::unexpected(StoreError::invalid_config("no protocol store"));
  }
};

Task<std::optional<std::string>> counterpart_of(std::shared_ptr<const ferrule::cache::ClientCaches> caches,
                                                std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store,
                                                std::string user, bool is_lid) {
  if (caches && caches->lid_pn) {
    auto looking = ferrule::cache::lid_pn_cache::entry_for(*caches->lid_pn, user, is_lid);
    auto entry = co_await std::move(looking);
    if (entry) {
      const auto& other = is_lid ? entry->phone_number : entry->lid;
      if (other && !other->empty()) co_return *other;
    }
  }
  if (!store) co_return std::nullopt;
  // A pair evicted from the cache is still in the store's mapping rows.
  if (is_lid) {
    auto reading = store->get_pn_for_lid(user);
    auto row = co_await std::move(reading);
    if (row && *row && !(*row)->phone_number.empty()) co_return (*row)->phone_number;
  } else {
    auto reading = store->get_lid_for_pn(user);
    auto row = co_await std::move(reading);
    if (row && *row && !(*row)->lid.empty()) co_return (*row)->lid;
  }
  co_return std::nullopt;
}

Task<void> persist_for(std::weak_ptr<Client> weak, std::string label) {
  auto client = weak.lock();
  if (!client) co_return;
  auto persisting = client->persist_signal_state_logged(std::move(label));
  co_await std::move(persisting);
}

}  // namespace

SenderKeyHost client_sender_key_host(const std::shared_ptr<Client>& client) {
  SenderKeyHost host;
  std::shared_ptr<const ferrule::cache::ClientCaches> caches = client->caches();
  if (!caches) caches = std::make_shared<const ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
  host.caches = caches;
  const auto& store = client->store();
  host.rows = store ? ferrule::sender_key_device_cache::protocol_store_rows(store)
                    : std::shared_ptr<ferrule::sender_key_device_cache::SenderKeyRows>(std::make_shared<NoRows>());
  if (auto signal_cache = client->signal_cache()) {
    host.delete_sender_key = [signal_cache = std::move(signal_cache)](std::string name) {
      return signal_cache->delete_sender_key(std::move(name));
    };
  }
  host.own_account = [persistence = std::weak_ptr(client->persistence())]() -> OwnAccount {
    auto manager = persistence.lock();
    if (!manager) return {};
    const auto device = manager->device_snapshot();
    if (!device) return {};
    return OwnAccount{.pn = device->pn, .lid = device->lid};
  };
  host.counterpart = [caches, store](std::string user, bool is_lid) {
    return counterpart_of(caches, store, std::move(user), is_lid);
  };
  host.make_durable = [weak = std::weak_ptr<Client>(client)](std::string label) {
    return persist_for(weak, std::move(label));
  };
  return host;
}

}  // namespace ferrule::client::sender_keys
