#include "ferrule/src/send/group/group_services.h"

#include <chrono>
#include <utility>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/device_list_cache.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/invalidation.h"

namespace ferrule::send::group {

namespace {

using ferrule::client::Client;
using ferrule::client::device_registry::RegistryContext;

std::shared_ptr<const GroupSendServices> installed(const Client& client) {
  return std::static_pointer_cast<const GroupSendServices>(client.group_send_slot());
}

/// A registry over the client's own store and caches, made once per client
/// and kept in its slot (so that its device topology is the one every send
/// of the client sees). It names no client: each use fills it in.
std::shared_ptr<const GroupSendServices> own_services(const std::shared_ptr<Client>& client) {
  const auto caches = client->caches();
  auto device_lists =
      caches ? caches->device_lists
             : ferrule::cache::new_device_list_cache(ferrule::cache::kDefaultDeviceListLimit, nullptr);
  auto lid_pn = caches ? caches->lid_pn : ferrule::cache::new_lid_pn_caches({}, nullptr);
  std::function<std::int64_t()> now;
  if (auto clock = client->clock()) {
    now = [clock = std::move(clock)] {
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count());
    };
  }
  auto registry = ferrule::client::device_registry::make_registry_context(
      nullptr, client->store(), std::move(device_lists), std::move(lid_pn), std::move(now));
  auto services = std::make_shared<GroupSendServices>();
  services->registry = [registry](const std::shared_ptr<Client>& owner) {
    auto copy = registry;
    copy.client = owner;
    return copy;
  };
  return services;
}

std::shared_ptr<const GroupSendServices> services_of(const std::shared_ptr<Client>& client) {
  if (auto services = installed(*client)) return services;
  static_cast<void>(client->install_group_send_slot(own_services(client)));
  return installed(*client);
}

}  // namespace

std::optional<bool> RefreshResults::get(std::uint64_t generation, const std::string& group,
                                        TimePoint now) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find({generation, group});
  if (found == entries_.end() || found->second.until <= now) return std::nullopt;
  return found->second.refreshed;
}

void RefreshResults::put(std::uint64_t generation, std::string group, bool refreshed, TimePoint until,
                         TimePoint now) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [now](const auto& entry) { return entry.second.until <= now; });
  entries_[{generation, std::move(group)}] = Entry{refreshed, until};
}

std::size_t RefreshResults::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<RefreshResults> refresh_results(const std::shared_ptr<Client>& client) {
  const auto services = services_of(client);
  if (services && services->refresh_results) return services->refresh_results;
  static const auto spare = std::make_shared<RefreshResults>();
  return spare;
}

bool install_group_send_services(Client& client, std::shared_ptr<const GroupSendServices> services) {
  return client.install_group_send_slot(std::move(services));
}

RegistryContext group_registry(const std::shared_ptr<Client>& client) {
  const auto services = services_of(client);
  if (services && services->registry) return services->registry(client);
  auto fallback = own_services(client);
  return fallback->registry(client);
}

ferrule::ferrobase::support::Task<void> invalidate_device_cache(std::shared_ptr<Client> client,
                                                                std::string user) {
  const auto services = services_of(client);
  if (services && services->invalidate_device_cache) {
    auto dropping = services->invalidate_device_cache(client, std::move(user));
    co_await std::move(dropping);
    co_return;
  }
  auto registry = group_registry(client);
  auto dropping =
      ferrule::client::device_registry::invalidate_device_cache(std::move(registry), std::move(user));
  co_await std::move(dropping);
}

}  // namespace ferrule::send::group
