// device_handling.h - what the handlers of device, identity-change and
// encrypt notifications share: their log target, the client's device
// registry and pre-key settings as its lifecycle services hold them, and
// the accounts that never get a trusted-contact token.
//
//   auto registry = client_registry(client);   // none: no registry installed
//   if (!registry) co_return;
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_HANDLING_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_HANDLING_H

#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/prekeys/prekey_lock.h"

namespace spdlog {
class logger;
}  // namespace spdlog

namespace ferrule::handlers::notification::devices {

/// The log target of the device, identity-change and encrypt notification
/// handlers and of the tasks they start.
inline constexpr std::string_view kLogTarget = "ferrule::handlers::notification::device";

[[nodiscard]] std::shared_ptr<spdlog::logger> device_log();

/// The device registry of `client` (the one its lifecycle services work
/// on, so that every change takes the same device-topology lock), or none
/// when the client has no such services.
[[nodiscard]] std::optional<ferrule::client::device_registry::RegistryContext> client_registry(
    const std::shared_ptr<ferrule::client::Client>& client);

/// The pre-key lock and batch size of `client`'s lifecycle services, or
/// none when it has no services.
[[nodiscard]] std::optional<ferrule::prekeys::PrekeySettings> client_prekey_settings(
    const std::shared_ptr<ferrule::client::Client>& client);

/// Accounts that are never sent a trusted-contact token: anything on the
/// bot server, "status" on the broadcast server, and user-server users
/// beginning with "1313555" or "131655500".
[[nodiscard]] bool is_special_account(const ferrule::ferrobase::binary::Jid& jid) noexcept;

}  // namespace ferrule::handlers::notification::devices

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_HANDLING_H
