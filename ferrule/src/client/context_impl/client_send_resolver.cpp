// client_send_resolver.cpp - one forwarded call per operation.
#include "ferrule/src/client/context_impl/client_send_resolver.h"

#include <utility>

#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_resolution/direct_devices.h"

namespace ferrule::client::context_impl {

ClientSendResolver::ClientSendResolver(device_registry::RegistryContext registry,
                                       sessions::PrekeyChecks checks, DmResolutionOptions dm_resolution)
    : registry_(std::move(registry)),
      checks_(std::move(checks)),
      dm_memo_(std::make_shared<const device_resolution::DmDeviceResolution>(dm_resolution.capacity,
                                                                             dm_resolution.enabled)) {}

Task<std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>>
ClientSendResolver::resolve_direct_devices(Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid,
                                           bool force_refresh) {
  // The memo stays alive while the resolution runs, whatever happens to
  // this resolver meanwhile.
  const auto memo = dm_memo_;
  auto resolving =
      device_resolution::resolve_direct_devices(registry_, *memo, std::move(to), std::move(recipient),
                                                std::move(own_pn), std::move(own_lid), force_refresh);
  co_return co_await std::move(resolving);
}

Task<std::expected<std::vector<Jid>, GeneralError>> ClientSendResolver::resolve_group_devices(
    ferrule::ferrobase::cached_records::GroupRoutingInfo group, Jid own, bool refresh) {
  auto resolving =
      device_registry::resolve_group_devices(registry_, std::move(group), std::move(own), refresh);
  co_return co_await std::move(resolving);
}

Task<std::expected<std::vector<Jid>, GeneralError>> ClientSendResolver::fetch_user_devices(
    std::vector<Jid> users) {
  auto fetch = device_registry::fetch_user_devices(registry_, users);
  co_return co_await std::move(fetch);
}

Task<std::expected<FetchedBundles, SessionError>> ClientSendResolver::fetch_prekey_bundles(
    std::vector<Jid> devices) {
  auto fetch = sessions::fetch_prekey_bundles(registry_.client, std::move(devices), checks_);
  co_return co_await std::move(fetch);
}

Task<std::expected<FetchedBundles, SessionError>> ClientSendResolver::fetch_prekey_bundles_mapped(
    std::vector<Jid> devices) {
  auto fetch = sessions::fetch_prekey_bundles_mapped(registry_.client, std::move(devices), checks_);
  co_return co_await std::move(fetch);
}

Task<std::optional<std::string>> ClientSendResolver::lid_for_phone(std::string phone) {
  if (!registry_.lid_pn) co_return std::nullopt;
  const auto pairs = registry_.lid_pn;
  auto lookup = cache::lid_pn_cache::lid_for_phone(*pairs, phone);
  auto lid = co_await std::move(lookup);
  if (!lid) co_return std::nullopt;
  co_return lid->str();
}

}  // namespace ferrule::client::context_impl
