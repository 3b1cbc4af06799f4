#include "ferrule/src/handlers/notification/devices/device_handling.h"

#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/registry_services.h"

namespace ferrule::handlers::notification::devices {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

std::shared_ptr<spdlog::logger> device_log() { return ferrule::ferrobase::support::logger_for(kLogTarget); }

std::optional<ferrule::client::device_registry::RegistryContext> client_registry(
    const std::shared_ptr<ferrule::client::Client>& client) {
  if (!client) return std::nullopt;
  const auto services =
      std::dynamic_pointer_cast<ferrule::client::lifecycle::RegistryServices>(client->lifecycle_services());
  if (!services) return std::nullopt;
  return services->registry(client);
}

std::optional<ferrule::prekeys::PrekeySettings> client_prekey_settings(
    const std::shared_ptr<ferrule::client::Client>& client) {
  if (!client) return std::nullopt;
  auto services = client->lifecycle_services();
  if (!services) return std::nullopt;
  if (const auto registry = std::dynamic_pointer_cast<ferrule::client::lifecycle::RegistryServices>(services)) {
    return registry->prekey_settings();
  }
  // The lock lives in the services; the pointer keeps them alive.
  auto* lock = &services->prekey_upload_lock();
  return ferrule::prekeys::PrekeySettings{.lock = std::shared_ptr<ferrule::prekeys::AsyncMutex>(std::move(services), lock)};
}

bool is_special_account(const Jid& jid) noexcept {
  const std::string_view user = jid.user.view();
  switch (jid.server) {
    case JidServer::Bot:
      return true;
    case JidServer::Broadcast:
      return user == "status";
    case JidServer::Pn:
      return user.starts_with("1313555") || user.starts_with("131655500");
    default:
      return false;
  }
}

}  // namespace ferrule::handlers::notification::devices
