// notification_dispatch.h - routes a <notification> by its "type" to the
// handler of that type and waits for it:
//
//   "w:gp2"                    group changes (groups/group_notification.h)
//   "devices"                  a contact's devices (devices/device_notification_apply.h)
//   "encrypt"                  pre-keys, key digest, identity change (encrypt/encrypt_notification.h)
//   "link_code_companion_reg"  pairing-code progress (pair_code)
//   anything else              published as the Notification event
//
// Types added later get a line here; a notification of a type without a
// handler is never dropped silently: the application sees it as an event.
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_NOTIFICATION_DISPATCH_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_NOTIFICATION_DISPATCH_H

#include <memory>
#include <string_view>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::notification {

/// The type of group notifications.
inline constexpr std::string_view kGroupNotificationType = "w:gp2";

/// Handles one notification of `client` by its type; returns when that
/// handler has finished. Failures are logged by the type's handler.
[[nodiscard]] ferrule::ferrobase::support::Task<void> dispatch_notification(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node);

/// Publishes the Notification event with the stanza (when anyone wants it).
void publish_notification(const ferrule::client::Client& client, ferrule::handlers::router::NodePtr node);

}  // namespace ferrule::handlers::notification

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_NOTIFICATION_DISPATCH_H
