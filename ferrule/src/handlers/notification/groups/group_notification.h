// group_notification.h - the handler of group notifications (type "w:gp2"):
// the server telling that members were added, removed, promoted, that a
// setting changed, that members' numbers or LIDs were migrated, and so on,
// one child element per change.
//
//   co_await groups::handle_group_notification(client, stanza);
//
// For each change, in order: "add" and "remove" patch the cached group
// metadata (or invalidate it when the group is not cached), "remove" then
// rotates the own sender key when a removed member holds it, "modify"
// (a number or LID migration) drops the metadata and always rotates; every
// change is published as one GroupUpdate event; the stanza itself is then
// published as the Notification event. The "groups_dirty" form only
// invalidates the named groups. Log target "Client/Group"; groups appear in
// log lines as pseudonyms.
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_GROUPS_GROUP_NOTIFICATION_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_GROUPS_GROUP_NOTIFICATION_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::notification::groups {

/// Handles one "w:gp2" notification; never fails (failures are logged).
[[nodiscard]] ferrule::ferrobase::support::Task<void> handle_group_notification(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node);

/// The time of a notification's "t" (seconds since the Unix epoch), or
/// `now` when that time cannot be held in milliseconds.
[[nodiscard]] std::chrono::sys_time<std::chrono::milliseconds> notification_time(
    std::uint64_t t, std::chrono::sys_time<std::chrono::milliseconds> now) noexcept;

}  // namespace ferrule::handlers::notification::groups

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_GROUPS_GROUP_NOTIFICATION_H
