// client_send_resolver.cpp - one forwarded call per operation.
#include "ferrule/src/client/context_impl/client_send_resolver.h"

#include <utility>

#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/device_registry/device_refresh.h"

namespace ferrule::client::context_impl {

ClientSendResolver::ClientSendResolver(device_registry::RegistryContext registry,
                                       sessions::PrekeyChecks checks)
    : registry_(std::move(registry)), checks_(std::move(checks)) {}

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
