// client_send_resolver.h - the client's answers to the send path: each
// operation forwards to the device resolution, the device registry, the
// pre-key fetch or the LID/phone-number cache. One per client: it holds the
// client's memo of direct-message device sets.
//
//   ClientSendResolver resolver(registry, {.known_account_keys = keys}, {.capacity = 512});
//   auto lid = co_await resolver.lid_for_phone("15551234567");
#ifndef FERRULE_SRC_CLIENT_CONTEXT_IMPL_CLIENT_SEND_RESOLVER_H
#define FERRULE_SRC_CLIENT_CONTEXT_IMPL_CLIENT_SEND_RESOLVER_H

#include <cstdint>

#include "ferrule/src/client/context_impl/send_resolver.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/device_resolution/dm_device_cache.h"

namespace ferrule::client::context_impl {

/// The memo of direct-message device sets: its bound (at least one entry)
/// and its switch (off: never read nor written).
struct DmResolutionOptions {
  std::uint64_t capacity = device_resolution::kDefaultDmDeviceCacheCapacity;
  bool enabled = true;
};

class ClientSendResolver final : public SendResolver {
 public:
  /// `registry` names the client (for requests), its store, device topology
  /// and LID/phone-number cache; `checks` are applied to every pre-key
  /// answer.
  ClientSendResolver(device_registry::RegistryContext registry, sessions::PrekeyChecks checks,
                     DmResolutionOptions dm_resolution = {});

  [[nodiscard]] Task<std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>>
  resolve_direct_devices(Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid,
                         bool force_refresh) override;
  [[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> resolve_group_devices(
      ferrule::ferrobase::cached_records::GroupRoutingInfo group, Jid own, bool refresh) override;

  [[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> fetch_user_devices(
      std::vector<Jid> users) override;
  [[nodiscard]] Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles(
      std::vector<Jid> devices) override;
  [[nodiscard]] Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles_mapped(
      std::vector<Jid> devices) override;
  [[nodiscard]] Task<std::optional<std::string>> lid_for_phone(std::string phone) override;

 private:
  device_registry::RegistryContext registry_;
  sessions::PrekeyChecks checks_;
  std::shared_ptr<const device_resolution::DmDeviceResolution> dm_memo_;
};

}  // namespace ferrule::client::context_impl

#endif  // FERRULE_SRC_CLIENT_CONTEXT_IMPL_CLIENT_SEND_RESOLVER_H
