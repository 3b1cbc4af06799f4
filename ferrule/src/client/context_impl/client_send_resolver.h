// client_send_resolver.h - the client's answers to the send path: each
// operation forwards to the device registry, the pre-key fetch or the
// LID/phone-number cache.
//
//   ClientSendResolver resolver(registry, {.known_account_keys = keys});
//   auto lid = co_await resolver.lid_for_phone("15551234567");
#ifndef FERRULE_SRC_CLIENT_CONTEXT_IMPL_CLIENT_SEND_RESOLVER_H
#define FERRULE_SRC_CLIENT_CONTEXT_IMPL_CLIENT_SEND_RESOLVER_H

#include "ferrule/src/client/context_impl/send_resolver.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::context_impl {

class ClientSendResolver final : public SendResolver {
 public:
  /// `registry` names the client (for requests), its store, device topology
  /// and LID/phone-number cache; `checks` are applied to every pre-key
  /// answer.
  ClientSendResolver(device_registry::RegistryContext registry, sessions::PrekeyChecks checks);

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
};

}  // namespace ferrule::client::context_impl

#endif  // FERRULE_SRC_CLIENT_CONTEXT_IMPL_CLIENT_SEND_RESOLVER_H
